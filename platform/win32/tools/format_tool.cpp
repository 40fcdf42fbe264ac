// A format request on Windows: the system format tool's command line.
#include <cctype>

#include "platform/error.h"
#include "platform/format_request.h"

namespace platform {

namespace {

// "format.com E: /Q /FS:NTFS /y", a label as "/V:LABEL" before "/y".
std::string formatCommandLine(const FormatRequest& request) {
  std::string line = std::string("format.com ") +
                     static_cast<char>(std::toupper(static_cast<unsigned char>(request.letter))) + ":";
  if (request.quick) line += " /Q";
  line += request.fileSystem == FileSystemKind::Ntfs ? " /FS:NTFS" : " /FS:FAT32";
  if (!request.label.empty()) line += " /V:" + request.label;
  return line + " /y";
}

}  // namespace

ChildProcess startFormat(const FormatRequest& request) {
  if (!request.letter) {
    setLastError("format: no drive letter given");
    return ChildProcess();
  }
  return ChildProcess::startCommandLine(formatCommandLine(request), true, false);
}

}  // namespace platform
