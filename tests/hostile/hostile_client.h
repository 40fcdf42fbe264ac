#pragma once
// A hostile local user at the engine helper's door: what a process of the
// desktop user can do to the helper while it serves a request. It hands over
// descriptors of files it opened, plants links under the names the kernel
// shows for them, and swaps names under the helper's feet. The tests use it;
// run for longer (VOSTREL_HOSTILE_SECONDS) it is the attack on demand.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

// How long the on-demand attack runs: VOSTREL_HOSTILE_SECONDS, else
// defaultSeconds.
int attackSeconds(int defaultSeconds);

// Opens path for reading and writing, removes its name and plants at the
// name the kernel now shows for the open file ("<path> (deleted)") a link to
// target. The descriptor, -1 when any step failed.
int openUnlinkAndPlant(const std::string& path, const std::string& target);

// Swaps the two names with renameat2(RENAME_EXCHANGE), over and over, on a
// thread of its own from start() to stop().
class NameSwapper {
 public:
  NameSwapper(std::string a, std::string b);
  ~NameSwapper();
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  bool start();
  // Stops and leaves the two names as they were before start().
  void stop();
  uint64_t swaps() const { return swaps_.load(); }

 private:
  std::string a_, b_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// The file a loop device holds: its device and inode numbers, from the loop
// device itself. False when it holds none.
bool loopBacking(const std::string& loopDevice, dev_t* device, ino_t* inode);

// The SHA-256 of a file or device, read whole.
std::string digest(const std::string& path);

}  // namespace hostile
