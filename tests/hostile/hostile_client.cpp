/*
 * Supplies the file tricks and checks for tests that play a hostile local user on Linux.
 * Descriptors and planted links are made in one call, while the name swapping runs on its own
 * thread. That thread and its owner share an atomic run flag and an atomic swap count.
 */
#include "tests/hostile/hostile_client.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace hostile {

int attackSeconds(int defaultSeconds) {
  const char* text = std::getenv("VOSTREL_HOSTILE_SECONDS");
  // Unset, "abc", "0" and "-5" all end up as defaultSeconds, since atoi yields 0 for non-numbers.
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : defaultSeconds;
}

int openUnlinkAndPlant(const std::string& path, const std::string& target) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  // If symlink fails, path is already gone and stays gone.
  if (unlink(path.c_str()) != 0 || symlink(target.c_str(), (path + " (deleted)").c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

NameSwapper::NameSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {}
NameSwapper::~NameSwapper() { stop(); }

bool NameSwapper::start() {
  if (running_) return true;
  // Set before the thread starts, or its loop could end at once.
  running_ = true;
  thread_ = std::thread([this] {
    while (running_) {
      if (syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  });
  return true;
}

void NameSwapper::stop() {
  if (!running_) return;
  running_ = false;
  // Joined before the parity test, as a swap under way may still count: 3 becomes 4 below.
  thread_.join();
  // An odd count leaves the names exchanged: put them back.
  if (swaps_ % 2 && syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
    ++swaps_;
}

bool loopBacking(const std::string& loopDevice, dev_t* device, ino_t* inode) {
  const int fd = open(loopDevice.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  loop_info64 info {};
  const bool ok = ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
  close(fd);
  if (ok) {
    *device = static_cast<dev_t>(info.lo_device);
    *inode = static_cast<ino_t>(info.lo_inode);
  }
  return ok;
}

std::string digest(const std::string& path) {
  // The 64 hex digits come first; the cut drops the file name.
  return testsupport::runTool("sha256sum", {path}).output.substr(0, 64);
}

}  // namespace hostile
