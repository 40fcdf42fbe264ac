// The system format tool as a background job with its watcher thread.
#include "disk/format_job.h"

#include <string>
#include <thread>

#include "disk/disk_drive.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

// The job counts as running this long after the tool ended.
constexpr unsigned kSettleMs = 2000;
constexpr unsigned kReleasePollMs = 50;

}  // namespace

FormatJob::~FormatJob() {
  // The watcher thread clears running_ on this object; it must not outlive it.
  while (running_) platform::sleepMs(kReleasePollMs);
}

bool FormatJob::start(char letter, bool fat32) {
  const std::string commandLine = std::string("format.com ") + letter +
                                  (fat32 ? ": /Q /FS:FAT32 /y" : ": /Q /FS:NTFS /y");
  auto process = std::make_shared<platform::ChildProcess>(
      platform::ChildProcess::startCommandLine(commandLine, true, false));
  if (!process->isStarted()) return false;
  running_ = true;
  process_ = process;
  // The watcher keeps its own reference to the process.
  std::thread([this, process] {
    process->wait();
    platform::fixedWaitMs(kSettleMs);
    running_ = false;
  }).detach();
  return true;
}

bool DiskDrive::startFormat(char letter, bool fat32) { return formatJob_.start(letter, fat32); }

bool DiskDrive::formatFinished() const { return formatJob_.finished(); }
