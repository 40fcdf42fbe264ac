#pragma once
// The system format tool run in the background for one volume: its process
// and the flag its watcher thread clears once the tool ended and the volume
// had time to settle. The flag is the only state the watcher shares.
#include <atomic>
#include <memory>

namespace platform {
class ChildProcess;
}

class FormatJob {
 public:
  FormatJob() = default;
  // Waits until the watcher has let go of the job.
  ~FormatJob();
  FormatJob(const FormatJob&) = delete;
  FormatJob& operator=(const FormatJob&) = delete;

  // Starts the tool for the volume at the letter, FAT32 or NTFS, quick.
  bool start(char letter, bool fat32);
  bool finished() const { return !running_; }
  // The tool's process while or after it ran; null before the first start.
  const std::shared_ptr<platform::ChildProcess>& process() const { return process_; }

 private:
  std::atomic<bool> running_{false};
  std::shared_ptr<platform::ChildProcess> process_;
};
