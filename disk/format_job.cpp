// The system format tool as a background job with its watcher thread.
#include <thread>

#include "disk/disk_drive.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

// The job counts as running this long after the tool ended.
constexpr unsigned kSettleMs = 2000;

}  // namespace

bool DiskDrive::startFormat(char letter, bool fat32) {
  const std::string commandLine = std::string("format.com ") + letter +
                                  (fat32 ? ": /Q /FS:FAT32 /y" : ": /Q /FS:NTFS /y");
  auto process = std::make_shared<platform::ChildProcess>(
      platform::ChildProcess::startCommandLine(commandLine, true, false));
  if (!process->isStarted()) return false;
  formatRunning = true;
  formatProcess = process;
  // The watcher keeps its own reference to the process; the destructor waits
  // for it, so the flag it clears is still there.
  std::thread([this, process] {
    process->wait();
    platform::fixedWaitMs(kSettleMs);
    formatRunning = false;
  }).detach();
  return true;
}

bool DiskDrive::formatFinished() const { return !formatRunning; }
