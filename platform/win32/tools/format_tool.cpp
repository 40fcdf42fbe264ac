// A partition's format on Windows: the system format tool's command line on
// the drive letter of the partition's volume.
#include <cctype>

#include "platform/error.h"
#include "platform/format_request.h"
#include "platform/system.h"
#include "platform/win32/volumes/partition_letter.h"

namespace platform {

namespace {

// After the tool ended, the system needs this long to mount the volume's new
// file system before it answers for it.
constexpr unsigned kSettleMs = 2000;
constexpr unsigned kOutputPollMs = 50;

// "format.com E: /Q /FS:NTFS /y", a label as "/V:LABEL" before "/y".
std::string formatCommandLine(char letter, const FormatRequest& request) {
  std::string line = std::string("format.com ") + static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) + ":";
  if (request.quick) line += " /Q";
  line += request.fileSystem == FileSystemKind::Ntfs ? " /FS:NTFS" : " /FS:FAT32";
  if (!request.label.empty()) line += " /V:" + request.label;
  return line + " /y";
}

}  // namespace

ProcessResult formatPartition(const FormatRequest& request) {
  ProcessResult result;
  // A new partition's volume gets its letter a moment after the table; one
  // that comes without is given a free one.
  const char letter = detail::waitForPartitionLetter(request.diskNumber, request.partitionNumber, true);
  if (letter == 0) {
    setLastError("format: partition " + std::to_string(request.partitionNumber) + " of disk " +
                 std::to_string(request.diskNumber) + " got no drive letter to format it through");
    return result;
  }
  ChildProcess tool = ChildProcess::startCommandLine(formatCommandLine(letter, request), true, true);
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
