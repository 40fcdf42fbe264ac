// The system format tool as a background job with its watcher thread.
#include "disk/format_job.h"

#include <string>
#include <thread>

#include "platform/format_request.h"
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
  platform::FormatRequest request;
  request.letter = letter;
  request.fileSystem = fat32 ? platform::FileSystemKind::Fat32 : platform::FileSystemKind::Ntfs;
  request.quick = true;
  auto process = std::make_shared<platform::ChildProcess>(platform::startFormat(request));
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
