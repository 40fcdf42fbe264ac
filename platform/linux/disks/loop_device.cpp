/*
 * Binds files and block devices to free kernel loop devices and keeps a process-wide tally of
 * those marked as the program's own. Both attach functions hand an open backing descriptor to
 * bindFree, which asks the kernel for a free number, checks the node it opens and configures it.
 * The resulting object owns the open loop descriptor; its destructor detaches the device and then
 * drops its tally entry. The tally is shared between threads and is touched only under g_ownMutex.
 * flushWrites works by path alone and follows a chain of loop devices downwards.
 */
#include "platform/linux/disks/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/error.h"
#include "platform/linux/session/kernel_text.h"

namespace platform {
namespace detail {

namespace {

// Linux's fixed block major for loop devices. The minor is taken to be the loop number, so
// /dev/loop3 has to be 7:3.
constexpr int kLoopMajor = 7;
// Another process may take the free device between asking and configuring.
constexpr int kAttachAttempts = 32;

std::string errnoText() { return std::strerror(errno); }

// The loop devices the objects of this process hold now.
std::mutex g_ownMutex;
// A multiset because one number can briefly be in twice: the destructor closes its device before
// erasing the entry, and another thread may be given and mark the same number in between. Erasing
// one entry then leaves the newer one. Callers hold g_ownMutex.
std::multiset<dev_t>& ownDevices() {
  static std::multiset<dev_t>* s = new std::multiset<dev_t>;  // outlives the exit handler
  return *s;
}

// devtmpfs normally makes the node; a bare /dev may not have it yet.
bool ensureNode(const std::string& path, int minorNumber) {
  struct stat st {};
  // A name that exists only has to be a block device here; bindFree checks its numbers once it is
  // open.
  if (stat(path.c_str(), &st) == 0) return S_ISBLK(st.st_mode);
  return mknod(path.c_str(), S_IFBLK | 0600, makedev(kLoopMajor, minorNumber)) == 0;
}

// On false, errno tells bindFree whether another try makes sense, so it must survive any cleanup.
bool configure(int loopFd, int backingFd, const std::string& backingPath, uint64_t offset,
               uint64_t sizeLimit, bool readOnly) {
  loop_config config;
  // Zeroing also ends lo_file_name, since the copy below fills at most LO_NAME_SIZE - 1 bytes and
  // cuts longer names.
  std::memset(&config, 0, sizeof config);
  config.fd = static_cast<uint32_t>(backingFd);
  config.info.lo_offset = offset;
  config.info.lo_sizelimit = sizeLimit;
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
  if (!backingPath.empty())
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), backingPath.c_str(), LO_NAME_SIZE - 1);
  if (ioctl(loopFd, LOOP_CONFIGURE, &config) == 0) return true;
  // Only these two errors suggest an unknown request; others, such as EBUSY, go back to the
  // caller.
  if (errno != EINVAL && errno != ENOTTY) return false;
  // Kernels before 5.8: the two-step form.
  if (ioctl(loopFd, LOOP_SET_FD, backingFd) != 0) return false;
  // Offset, size limit and autoclear arrive only with this call. If it fails, the device is
  // already bound and would stay so without the clear.
  if (ioctl(loopFd, LOOP_SET_STATUS64, &config.info) != 0) {
    int saved = errno;
    ioctl(loopFd, LOOP_CLR_FD, 0);
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

// The caller keeps ownership of backing whatever the result; failure has meaning only when null is
// returned.
std::unique_ptr<LoopDevice> LoopDevice::bindFree(int backing, const std::string& shownName, uint64_t offset,
                                                 uint64_t sizeLimit, bool readOnly, std::string& failure) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    failure = "open /dev/loop-control: " + errnoText();
    return nullptr;
  }
  std::unique_ptr<LoopDevice> device;
  failure = "no free loop device";
  for (int attempt = 0; attempt < kAttachAttempts && !device; ++attempt) {
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      failure = "ask /dev/loop-control for a free loop device: " + errnoText();
      break;
    }
    std::string path = "/dev/loop" + std::to_string(number);
    if (!ensureNode(path, number)) {
      failure = "make node " + path + ": " + errnoText();
      break;
    }
    int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // Checked on the open descriptor, so a name that changed after ensureNode is still caught: for
    // number 5 only 7:5 passes.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != kLoopMajor ||
                    static_cast<int>(minor(st.st_rdev)) != number)) {
      // Not the kernel's node for that loop device: never configured.
      close(fd);
      failure = path + " is not loop device " + std::to_string(number);
      break;
    }
    if (fd < 0) {
      failure = "open " + path + ": " + errnoText();
      continue;
    }
    if (!configure(fd, backing, shownName, offset, sizeLimit, readOnly)) {
      // Saved first, because building the message and closing may change errno.
      const int saved = errno;
      failure = "attach " + (shownName.empty() ? std::string("the image") : shownName) + " to " + path + ": " +
                std::strerror(saved);
      close(fd);
      if (saved == EBUSY) continue;  // taken by someone else meanwhile
      break;
    }
    device.reset(new LoopDevice());
    device->path_ = path;
    device->rdev_ = st.st_rdev;
    // Stays open from here on: closing it would let autoclear undo the binding.
    device->fd_ = fd;
    device->offset_ = offset;
    device->sizeLimit_ = sizeLimit;
  }
  close(control);
  return device;
}

std::unique_ptr<LoopDevice> LoopDevice::attach(const std::string& backingPath, uint64_t offset,
                                               uint64_t sizeLimit, bool readOnly) {
  int backing = open(backingPath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (backing < 0) {
    setLastError("open " + backingPath + " to attach a loop device: " + errnoText());
    return nullptr;
  }
  std::string failure;
  std::unique_ptr<LoopDevice> device = bindFree(backing, backingPath, offset, sizeLimit, readOnly, failure);
  close(backing);  // the loop device keeps its own reference
  if (!device) setLastError(failure);
  return device;
}

std::unique_ptr<LoopDevice> LoopDevice::attachFile(int backingFd, bool readOnly) {
  struct stat st {};
  if (backingFd < 0 || fstat(backingFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError("the image to attach is not a regular file");
    return nullptr;
  }
  // The duplicate gets the lowest free number from 3 up, never a standard stream's; the caller
  // still closes its own descriptor.
  const int held = fcntl(backingFd, F_DUPFD_CLOEXEC, 3);
  if (held < 0) {
    setLastError("hold the image file: " + errnoText());
    return nullptr;
  }
  std::string failure;
  std::unique_ptr<LoopDevice> device = bindFree(held, std::string(), 0, 0, readOnly, failure);
  if (!device) {
    close(held);
    setLastError(failure);
    return nullptr;
  }
  device->backingFd_ = held;
  return device;
}

LoopDevice::~LoopDevice() {
  if (fd_ < 0) return;
  // With autoclear set, this only marks the device; the kernel clears it when
  // the last opener (ours, or a tool still holding it) closes.
  ioctl(fd_, LOOP_CLR_FD, 0);
  close(fd_);
  if (backingFd_ >= 0) close(backingFd_);
  if (!own_) return;
  std::lock_guard<std::mutex> lock(g_ownMutex);
  // Erases through the iterator, as erasing by value would remove every equal entry.
  auto it = ownDevices().find(rdev_);
  if (it != ownDevices().end()) ownDevices().erase(it);
}

void LoopDevice::markProgramsOwn() {
  std::lock_guard<std::mutex> lock(g_ownMutex);
  // One insertion per object, matching the single erase in the destructor.
  if (own_) return;
  own_ = true;
  ownDevices().insert(rdev_);
}

bool isOwnLoopDevice(dev_t rdev) {
  std::lock_guard<std::mutex> lock(g_ownMutex);
  return ownDevices().count(rdev) != 0;
}

// Works from the top down, because each layer's writes land in the cache of the one beneath. For
// loop4 over /dev/loop3 over an image outside /dev, it writes out loop4, then loop3, and stops.
// Failures are not reported.
void flushWrites(const std::string& devicePath) {
  // Judged by the device opened, not by a second look at its name.
  int fd = open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  if (!S_ISBLK(st.st_mode) || major(st.st_rdev) != kLoopMajor) {
    fsync(fd);
    close(fd);
    return;
  }
  // A length of 0 means up to the end; the call waits for the pages to be written but sends no
  // flush to the hardware.
  sync_file_range(fd, 0, 0,
                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  close(fd);
  const std::string backing = loopBackingFile(st.st_rdev);
  if (backing.compare(0, 5, "/dev/") == 0) flushWrites(backing);
}

}  // namespace detail
}  // namespace platform
