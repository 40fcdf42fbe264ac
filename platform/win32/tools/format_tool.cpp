// A format request on Windows: the system format tool's command line.
#include <cctype>

#include "platform/error.h"
#include "platform/format_request.h"
#include "platform/system.h"

namespace platform {

namespace {

// After the tool ended, the system needs this long to mount the volume's new
// file system before it answers for it.
constexpr unsigned kSettleMs = 2000;
constexpr unsigned kOutputPollMs = 50;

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

ProcessResult runFormat(const FormatRequest& request) {
  ProcessResult result;
  if (!request.letter) {
    setLastError("format: no drive letter given");
    return result;
  }
  ChildProcess tool = ChildProcess::startCommandLine(formatCommandLine(request), true, true);
  if (!tool.isStarted()) return result;
  result.started = true;
  // Drained while it runs, so that a chatty tool never blocks on its pipe.
  while (tool.isRunning()) {
    result.output += tool.drainOutput();
    sleepMs(kOutputPollMs);
  }
  result.exitCode = tool.wait();
  result.output += tool.drainOutput();
  fixedWaitMs(kSettleMs);
  return result;
}

}  // namespace platform
