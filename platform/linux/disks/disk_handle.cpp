// Physical drives on Linux: the whole-disk block device of a disk number,
// with the drive-layout calls done by reading and writing the table ourselves.
#include "platform/disk_handle.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/linux/disks/disk_claims.h"
#include "platform/linux/disks/disk_events.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/sector_device.h"
#include "platform/virtual_stick.h"

namespace platform {

using detail::DiskInfo;

namespace {

constexpr size_t kDirectAlign = 4096;
// Geometry the fallback size query multiplies out (C x H x S x 512).
constexpr uint64_t kCylinderBytes = 255ull * 63 * 512;


}  // namespace

struct DiskHandle::Impl {
  int fd = -1;
  int number = -1;
  uint64_t instance = 0;
  std::string device;
  bool writable = false;
  bool writeOpen = false;  // fd is open for writing (from the first write on)
  int writeMode = 0;       // the open flags for writing
  bool wrote = false;      // this handle wrote to the disk
  bool direct = false;
  bool asRealDisk = true;  // false: a virtual stick outside real-disk mode
  int64_t position = 0;
  void* bounce = nullptr;  // aligned copy for O_DIRECT transfers from unaligned buffers
  size_t bounceSize = 0;
  DiskInfo disk;
  detail::DiskClaim claim;  // taken at the first write

  ~Impl() {
    if (fd >= 0) ::close(fd);
    std::free(bounce);
  }

  uint8_t* bounceBuffer(size_t bytes) {
    if (bytes > bounceSize) {
      std::free(bounce);
      bounce = nullptr;
      bounceSize = 0;
      if (posix_memalign(&bounce, kDirectAlign, bytes) != 0) return nullptr;
      bounceSize = bytes;
    }
    return static_cast<uint8_t*>(bounce);
  }

  bool needsBounce(const void* buffer) const {
    return direct && reinterpret_cast<uintptr_t>(buffer) % kDirectAlign != 0;
  }

  bool checkDirect(uint32_t bytes, const char* what) const {
    if (direct && (bytes % detail::kSectorSize || position % detail::kSectorSize)) {
      setLastError(std::string(what) + " on " + device +
                   ": unbuffered transfers must be whole sectors at sector positions");
      return false;
    }
    return true;
  }

  // Opening for writing writes nothing (the present-drive scan does it):
  // the device is opened for reading until the first write, which claims the
  // disk (another job's stick is refused) and opens it for writing. A device
  // opened for writing makes udev probe it anew when it is closed, which a
  // scan or a probe must not cause.
  bool requireWrite(const char* what) {
    if (!writable) {
      setLastError(std::string(what) + " on disk " + std::to_string(number) +
                   ": handle is open for reading only");
      return false;
    }
    if (!claim && !(claim = detail::claimDiskUse(disk))) return false;
    if (!writeOpen && !openForWriting()) return false;
    wrote = true;
    return true;
  }

  bool openForWriting() {
    const int w = ::open(device.c_str(), writeMode);
    if (w < 0) {
      const int err = errno;
      setLastErrno("open " + device + " for writing", err);
      if ((err == EACCES || err == EPERM || err == EROFS) && disk.readOnly())
        setLastError(lastError() + " (the device is write-protected)", FailureKind::WriteProtected);
      return false;
    }
    struct stat st {};
    if (fstat(w, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != disk.rdev) {
      setLastError("open " + device + ": not the block device of disk " + std::to_string(number) + " any more",
                   FailureKind::StickRemoved);
      ::close(w);
      return false;
    }
    ::close(fd);
    fd = w;
    writeOpen = true;
    return true;
  }
};

DiskHandle::DiskHandle() : impl_(std::make_unique<Impl>()) {}
DiskHandle::~DiskHandle() = default;
DiskHandle::DiskHandle(DiskHandle&&) noexcept = default;
DiskHandle& DiskHandle::operator=(DiskHandle&&) noexcept = default;

DiskHandle DiskHandle::open(int diskNumber, DiskAccess access, unsigned flags) {
  DiskHandle h;
  DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return h;
  bool write = access != DiskAccess::Read;
  if (write && !disk.writable()) {
    setLastError("disk " + std::to_string(diskNumber) + " (" + disk.devicePath +
                 ") is not a USB removable drive or a virtual stick: refusing to open it for writing");
    return h;
  }
  int mode = O_RDONLY | O_CLOEXEC;
  if (flags & kOpenNoBuffering) mode |= O_DIRECT;
  // Write-through on a virtual stick would make the host force the image file
  // onto its own disk after every transfer (an fdatasync per 32 KiB), which
  // says nothing about the stick: its medium is the image file, which every
  // reader sees at once. Its writes are pushed into the image when the handle
  // closes, as for every virtual stick; real disks write through.
  const bool asRealDisk = !disk.virtualStick || virtualSticksAsRealDisks();
  int writeMode = (mode & ~O_ACCMODE) | O_RDWR;
  if ((flags & kOpenWriteThrough) && asRealDisk) writeMode |= O_DSYNC;
  int fd = ::open(disk.devicePath.c_str(), mode);
  if (fd < 0) {
    setLastErrno("open " + disk.devicePath, errno);
    return h;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != disk.rdev) {
    setLastError("open " + disk.devicePath + ": not the block device of disk " +
                 std::to_string(diskNumber) + " any more");
    ::close(fd);
    return h;
  }
  // Drop what the cache holds of the whole disk: a partition's own device
  // (a kernel node or our loop device) may have written beneath it.
  ioctl(fd, BLKFLSBUF, 0);
  h.impl_->fd = fd;
  h.impl_->number = diskNumber;
  h.impl_->instance = disk.instance;
  h.impl_->device = disk.devicePath;
  h.impl_->writable = write;
  h.impl_->writeMode = writeMode;
  h.impl_->direct = (flags & kOpenNoBuffering) != 0;
  h.impl_->asRealDisk = asRealDisk;
  h.impl_->disk = disk;
  return h;
}

bool DiskHandle::isOpen() const { return impl_ && impl_->fd >= 0; }

void DiskHandle::close() {
  if (!impl_ || impl_->fd < 0) return;
  ::close(impl_->fd);
  if (impl_->wrote) detail::flushWrites(impl_->device);
  impl_->fd = -1;
  impl_->claim.reset();
}

int DiskHandle::diskNumber() const { return impl_ ? impl_->number : -1; }

bool DiskHandle::seek(int64_t offset, SeekFrom from) {
  if (!isOpen()) return false;
  int64_t target = from == SeekFrom::Begin ? offset : impl_->position + offset;
  if (target < 0) {
    setLastError("seek before the start of " + impl_->device);
    return false;
  }
  impl_->position = target;
  return true;
}

bool DiskHandle::read(void* buffer, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen() || !impl_->checkDirect(bytes, "read")) return false;
  uint8_t* target = static_cast<uint8_t*>(buffer);
  if (impl_->needsBounce(buffer) && !(target = impl_->bounceBuffer(bytes))) {
    setLastError("out of memory");
    return false;
  }
  ssize_t n = pread(impl_->fd, target, bytes, impl_->position);
  if (n < 0) {
    const int err = errno;
    setLastErrno("read " + std::to_string(bytes) + " bytes at " + std::to_string(impl_->position) + " of " +
                     impl_->device,
                 err);
    return false;
  }
  if (target != buffer) std::memcpy(buffer, target, static_cast<size_t>(n));
  impl_->position += n;
  if (transferred) *transferred = static_cast<uint32_t>(n);
  return true;
}

bool DiskHandle::write(const void* buffer, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen() || !impl_->requireWrite("write") || !impl_->checkDirect(bytes, "write"))
    return false;
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  if (impl_->needsBounce(buffer)) {
    uint8_t* b = impl_->bounceBuffer(bytes);
    if (!b) {
      setLastError("out of memory");
      return false;
    }
    std::memcpy(b, buffer, bytes);
    source = b;
  }
  ssize_t n = pwrite(impl_->fd, source, bytes, impl_->position);
  if (n < 0) {
    const int err = errno;
    setLastErrno("write " + std::to_string(bytes) + " bytes at " + std::to_string(impl_->position) + " of " +
                     impl_->device,
                 err);
    if (err == EPERM || err == EACCES) {
      int ro = 0;
      if (ioctl(impl_->fd, BLKROGET, &ro) == 0 && ro)
        setLastError(lastError() + " (the device is write-protected)", FailureKind::WriteProtected);
    }
    return false;
  }
  impl_->position += n;
  if (transferred) *transferred = static_cast<uint32_t>(n);
  return true;
}

bool DiskHandle::flush() {
  if (!isOpen() || !impl_->requireWrite("flush")) return false;
  if (faultActive(Fault::FailDiskFlush)) {
    setLastError("flush " + impl_->device + ": the device reported an error (fault injected)");
    return false;
  }
  if (!impl_->asRealDisk) {
    // The image file is the medium: the writes only need to be in it.
    detail::flushWrites(impl_->device);
    return true;
  }
  if (fdatasync(impl_->fd) != 0) {
    setLastErrno("flush " + impl_->device, errno);
    return false;
  }
  return true;
}

bool DiskHandle::updateProperties() {
  if (!isOpen()) return false;
  // Ask the kernel to reread the table, but only after this handle wrote:
  // a re-read removes and adds every partition node, which wakes the
  // desktop's automounters, and udev locks the disk while it probes them
  // anew. A loop device without partition scanning says no, which is fine:
  // we read the table ourselves.
  if (impl_->wrote) ioctl(impl_->fd, BLKRRPART, 0);
  return true;
}

bool DiskHandle::queryDescriptor(DeviceDescriptor& out) {
  if (!isOpen()) return false;
  DiskInfo disk;
  if (!detail::findDiskByInstance(impl_->instance, disk)) {
    setLastError("disk " + std::to_string(impl_->number) + " is gone");
    return false;
  }
  out.busType = disk.busType;
  out.removableMedia = disk.removable || disk.virtualStick;
  out.vendor = disk.vendor;
  out.model = disk.model;
  out.devicePath = disk.devicePath;
  out.imagePath = disk.imagePath;
  out.serial = disk.serial;
  out.imageDevice = disk.virtualStick ? static_cast<uint64_t>(disk.imageDev) : 0;
  out.imageFile = disk.virtualStick ? static_cast<uint64_t>(disk.imageIno) : 0;
  int ro = 0;
  out.writeProtected = ioctl(impl_->fd, BLKROGET, &ro) == 0 && ro != 0;
  return true;
}

bool DiskHandle::queryDiskSize(uint64_t& bytes) {
  bytes = 0;
  if (!isOpen()) return false;
  if (ioctl(impl_->fd, BLKGETSIZE64, &bytes) != 0) {
    setLastErrno("size of " + impl_->device, errno);
    return false;
  }
  return true;
}

bool DiskHandle::queryGeometrySize(uint64_t& bytes) {
  if (!queryDiskSize(bytes)) return false;
  bytes = bytes / kCylinderBytes * kCylinderBytes;
  return true;
}

bool DiskHandle::getLayout(DriveLayout& out) {
  out = DriveLayout();
  if (!isOpen()) return false;
  return mbrlabel::readLayout(detail::SectorDevice(impl_->fd), out);
}

bool DiskHandle::createDisk(uint32_t mbrSignature) {
  if (!isOpen() || !impl_->requireWrite("create disk")) return false;
  if (faultActive(Fault::RefuseCreateDisk)) {
    setLastError("create disk on " + impl_->device + ": refused (fault injected)");
    return false;
  }
  detail::announceUseEnding(impl_->instance);
  bool ok = mbrlabel::createMbrDisk(detail::SectorDevice(impl_->fd), mbrSignature);
  detail::flushWrites(impl_->device);
  if (ok) crashPoint(CrashPoint::TableWritten);
  ioctl(impl_->fd, BLKRRPART, 0);
  detail::announceLayoutChanged(impl_->instance);
  return ok;
}

bool DiskHandle::setLayout(const DriveLayout& layout) {
  if (!isOpen() || !impl_->requireWrite("set layout")) return false;
  if (faultActive(Fault::RefuseSetLayout)) {
    setLastError("set layout on " + impl_->device + ": refused (fault injected)");
    return false;
  }
  detail::announceUseEnding(impl_->instance);
  bool ok = mbrlabel::writeMbrLayout(detail::SectorDevice(impl_->fd), layout);
  detail::flushWrites(impl_->device);
  if (ok) crashPoint(CrashPoint::TableWritten);
  ioctl(impl_->fd, BLKRRPART, 0);
  detail::announceLayoutChanged(impl_->instance);
  return ok;
}

uint32_t physicalDriveMask() {
  uint32_t mask = 0;
  for (const DiskInfo& d : detail::listDisks())
    if (d.number >= 0 && d.number < kMaxPhysicalDrives) mask |= 1u << d.number;
  return mask;
}

}  // namespace platform
