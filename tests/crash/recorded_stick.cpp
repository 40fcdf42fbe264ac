/*
 * Runs the block recorder as a child process over a copy of the start image, so the original is
 * not written. The constructor copies, spawns and polls until the image appears under the mount,
 * leaving any failure in error_. pid_ links the methods: while it is not negative, stop() has a
 * child to unmount and reap, and the destructor falls back on stop().
 */
#include "tests/crash/recorded_stick.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace crashtest {

namespace {

// A differing device number shows that stick.img comes from a file system mounted on the
// directory, not from the directory beneath it.
bool mounted(const std::string& mount) {
  struct stat inside, parent;
  return stat((mount + "/stick.img").c_str(), &inside) == 0 &&
         stat((mount + "/..").c_str(), &parent) == 0 && inside.st_dev != parent.st_dev;
}

// waitpid with a deadline; true when the child ended.
bool reaped(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // An error also counts as ended, such as when no such child is left to wait for.
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

RecordedStick::RecordedStick(const std::string& dir, const std::string& startImage, int64_t failFrom)
    : mount_(dir + "/mnt"), log_(dir + "/job.log"), backing_(dir + "/recorded.img") {
  if (testsupport::runTool("cp", {"--sparse=always", startImage, backing_}).exitCode != 0) {
    error_ = "cannot copy " + startImage;
    return;
  }
  mkdir(mount_.c_str(), 0700);
  std::vector<std::string> args{VOSTREL_BLOCK_RECORDER, backing_, log_, mount_};
  if (failFrom >= 0) args.insert(args.end(), {"--fail-from", std::to_string(failFrom)});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    error_ = "cannot start the block recorder";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!mounted(mount_)) {
    if (reaped(pid_, 0)) {
      pid_ = -1;
      error_ = "the block recorder ended before it served the image";
      return;
    }
    // pid_ stays set here, so stop() still unmounts and ends the slow recorder.
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "the block recorder did not serve the image in time";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string RecordedStick::stop() {
  if (pid_ < 0) return error_;
  std::string why;
  // Lazily: a loop device a failed job left over the file must not keep the
  // recorder alive; the kernel drops the mount once the last user is gone.
  if (mounted(mount_)) testsupport::runTool("umount", {"-l", mount_});
  if (!reaped(pid_, 30)) {
    why = "the block recorder did not end after the unmount";
    kill(pid_, SIGKILL);
    reaped(pid_, 10);
  }
  // Makes a second stop(), such as the destructor's, return early.
  pid_ = -1;
  return why;
}

RecordedStick::~RecordedStick() { stop(); }

}  // namespace crashtest
