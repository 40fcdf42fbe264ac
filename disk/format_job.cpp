// The system format tool run to its end; its exit status decides.
#include "disk/format_job.h"

#include <string>

#include "platform/error.h"
#include "platform/format_request.h"
#include "platform/process.h"

namespace {

// The end of the tool's words, enough to say why it failed.
constexpr size_t kToolWordsShown = 2000;

std::string toolWords(const std::string& output) {
  const size_t end = output.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::string();
  const std::string words = output.substr(0, end + 1);
  return words.size() <= kToolWordsShown ? words : "…" + words.substr(words.size() - kToolWordsShown);
}

}  // namespace

bool formatPartition(int diskNumber, int partitionNumber, bool fat32) {
  platform::FormatRequest request;
  request.diskNumber = diskNumber;
  request.partitionNumber = partitionNumber;
  request.fileSystem = fat32 ? platform::FileSystemKind::Fat32 : platform::FileSystemKind::Ntfs;
  request.quick = true;
  const platform::ProcessResult result = platform::formatPartition(request);
  const std::string what = std::string("the ") + (fat32 ? "FAT32" : "NTFS") + " format tool on partition " +
                           std::to_string(partitionNumber) + " of disk " + std::to_string(diskNumber);
  if (!result.started) {
    // A volume gone keeps the kind the layer saw; a tool that cannot run failed.
    const platform::FailureKind seen = platform::lastErrorKind();
    platform::setLastError(what + " could not start: " + platform::lastError(),
                           seen == platform::FailureKind::Unknown ? platform::FailureKind::ToolFailed : seen);
    return false;
  }
  if (result.exitCode == 0) return true;
  const std::string words = toolWords(result.output);
  platform::setLastError(what + " ended with status " + std::to_string(result.exitCode) +
                             (words.empty() ? std::string(", saying nothing") : ": " + words),
                         platform::FailureKind::ToolFailed);
  return false;
}
