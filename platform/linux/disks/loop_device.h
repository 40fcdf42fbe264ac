#pragma once
// Loop devices attached by this process. Each one is configured to clear itself
// when its last opener closes (LO_FLAGS_AUTOCLEAR) and this object holds an
// opener for as long as it lives, so a process that crashes leaves nothing
// attached; destroying the object detaches the device.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
namespace detail {

class LoopDevice {
 public:
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Attaches backingPath (a file or a block device) from offset, at most
  // sizeLimit bytes (0: to the end). Null with lastError() set on failure.
  static std::unique_ptr<LoopDevice> attach(const std::string& backingPath, uint64_t offset,
                                            uint64_t sizeLimit, bool readOnly);
  // Attaches the very file open on backingFd, the whole of it; the object
  // keeps its own duplicate of the descriptor (backingFd()) while it lives.
  // No name of the file is looked at or opened.
  static std::unique_ptr<LoopDevice> attachFile(int backingFd, bool readOnly);

  // Counts the device as the program's own from now until it is destroyed
  // (isOwnLoopDevice): the registries mark the sticks and partition windows
  // they keep.
  void markProgramsOwn();

  const std::string& path() const { return path_; }
  dev_t rdev() const { return rdev_; }
  int fd() const { return fd_; }
  // The held backing file (attachFile); -1 otherwise.
  int backingFd() const { return backingFd_; }
  uint64_t offset() const { return offset_; }
  uint64_t sizeLimit() const { return sizeLimit_; }

 private:
  LoopDevice() = default;
  // Binds the open backing file to a free loop device.
  static std::unique_ptr<LoopDevice> bindFree(int backing, const std::string& shownName, uint64_t offset,
                                              uint64_t sizeLimit, bool readOnly, std::string& failure);
  std::string path_;
  dev_t rdev_ = 0;
  int fd_ = -1;
  int backingFd_ = -1;
  bool own_ = false;
  uint64_t offset_ = 0;
  uint64_t sizeLimit_ = 0;
};

// Whether the loop device is one this process's layer attached and still
// holds (a virtual stick, a partition window): the program's own, never
// another program's use of a stick.
bool isOwnLoopDevice(dev_t rdev);

// Moves what was written through a device down to where it is kept. A loop
// device's dirty pages go into its backing file's cache (and on through the
// loop devices beneath it) without forcing the image file to disk; any other
// device is flushed to the hardware.
void flushWrites(const std::string& devicePath);

}  // namespace detail
}  // namespace platform
