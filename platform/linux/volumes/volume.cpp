// Volumes, drive letters and the volume control codes on Linux.
#include "platform/volume.h"

#include <cctype>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/disk_handle.h"
#include "platform/sector_device.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/tools/fs_probe.h"
#include "platform/linux/volumes/volume_registry.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

using detail::VolumeView;

namespace {

// "E:", "E:\", "E:/" -> 'E'; 0 when root names no letter.
char letterOfRoot(const std::string& root) {
  // The length is tested first so that root[1] is never read from a shorter string. The casts
  // matter because isalpha and toupper are undefined for negative char values, which bytes of
  // UTF-8 text can be.
  if (root.size() < 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0])))
    return 0;
  // A path below the root is refused, not cut down to its letter: "E:\dir" fails on length, "E:x"
  // on its third character.
  if (root.size() > 3 || (root.size() == 3 && root[2] != '\\' && root[2] != '/')) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}

bool volumeOfRoot(const std::string& root, VolumeView& out) {
  char letter = letterOfRoot(root);
  if (!letter) {
    setLastError("not a drive root: " + root);
    return false;
  }
  return detail::findVolumeByLetter(letter, out);
}

}  // namespace

std::vector<std::string> listVolumeNames() {
  std::vector<std::string> names;
  for (const VolumeView& v : detail::volumes()) names.push_back(v.name);
  return names;
}

// out is reset before anything can fail, so a caller never sees an earlier volume's data after
// false. The file system is probed at an offset within the device that probeDevice names, unlike
// setVolumeLabel, which probes the exclusive device from 0.
bool getVolumeInformation(const std::string& volumeName, VolumeInformation& out) {
  out = VolumeInformation();
  VolumeView v;
  detail::VolumeDevice dev;
  detail::FsProbe probe;
  if (!detail::findVolume(volumeName, v) || !detail::probeDevice(v, dev) ||
      !detail::probeFileSystem(dev.path, dev.offset, dev.length, probe))
    return false;
  std::string fs = detail::windowsFileSystemName(probe);
  if (fs.empty()) {
    setLastError("volume " + volumeName + " holds " + probe.type + ", which Windows does not read");
    return false;
  }
  out.fileSystem = fs;
  out.label = probe.label;
  return true;
}

// With several letters the first one is given, as "E:\". An empty string means either an unknown
// volume or one without a letter; the result alone does not tell which.
std::string volumeMountPath(const std::string& volumeName) {
  VolumeView v;
  if (!detail::findVolume(volumeName, v) || v.letters.empty()) return std::string();
  return std::string(1, v.letters.front()) + ":\\";
}

bool setVolumeMountPoint(const std::string& mountPoint, const std::string& volumeName) {
  char letter = letterOfRoot(mountPoint);
  if (!letter) {
    setLastError("not a drive letter mount point: \"" + mountPoint + "\"");
    return false;
  }
  return detail::assignLetter(letter, volumeName);
}

// C is answered before the registry is asked, so it counts as fixed whatever volumes are known. A
// malformed root and a letter without a volume give the same kDriveNoRootDir.
int driveType(const std::string& root) {
  char letter = letterOfRoot(root);
  if (!letter) return kDriveNoRootDir;
  if (letter == 'C') return kDriveFixed;  // the system's
  VolumeView v;
  if (!detail::findVolumeByLetter(letter, v)) return kDriveNoRootDir;
  return v.removable ? kDriveRemovable : kDriveFixed;
}

bool setVolumeLabel(const std::string& root, const std::string& labelUtf8) {
  VolumeView v;
  if (!volumeOfRoot(root, v)) return false;
  std::string device;
  detail::FsProbe probe;
  if (!detail::exclusiveDevice(v.name, device) || !detail::probeFileSystem(device, 0, 0, probe))
    return false;
  bool ok = false;
  if (probe.type == "ntfs")
    ok = detail::ntfsSetLabel(device, labelUtf8);
  else if (probe.type == "vfat")
    ok = detail::fatSetLabel(device, labelUtf8);
  else
    setLastError("no label tool for " + probe.type + " on " + root);
  // Called whether or not the label tool succeeded, since a failed tool may already have written
  // part of its change.
  detail::deviceWritten(device);
  return ok;
}

// The address of this object also identifies the lock's owner in the lockVolume, unlockVolume,
// suspendLock and resumeLock calls. Moving a handle moves the pointer and not the object, so a
// lock taken before the move can still be released after it.
struct VolumeHandle::Impl {
  std::string name;       // with the trailing backslash
  bool locked = false;    // this handle holds the volume
  uint64_t shrinkTo = 0;  // bytes, set by shrinkPrepare
};

VolumeHandle::VolumeHandle() : impl_(std::make_unique<Impl>()) {}
VolumeHandle::~VolumeHandle() { close(); }
VolumeHandle::VolumeHandle(VolumeHandle&&) noexcept = default;
// The volume held so far is closed first, or its lock would outlive the only handle able to
// release it. Without the self test, assigning a handle to itself would close it.
VolumeHandle& VolumeHandle::operator=(VolumeHandle&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// An unknown volume still gives a handle, but one with an empty name, so callers must check
// isOpen(). The name kept is the registry's, not the path passed in.
VolumeHandle VolumeHandle::open(const std::string& volumePath) {
  VolumeHandle h;
  VolumeView v;
  if (detail::findVolume(volumePath, v)) h.impl_->name = v.name;
  return h;
}

// impl_ is null in a handle that was moved from, so it is tested before the name.
bool VolumeHandle::isOpen() const { return impl_ && !impl_->name.empty(); }

// Clearing the name makes a second close do nothing, which the destructor relies on after an
// explicit close.
void VolumeHandle::close() {
  if (!isOpen()) return;
  // Closing the handle ends its hold, as on Windows.
  if (impl_->locked) detail::unlockVolume(impl_->name, impl_.get());
  impl_->locked = false;
  impl_->name.clear();
}

bool VolumeHandle::deviceNumber(VolumeDeviceNumber& out) {
  VolumeView v;
  if (!isOpen() || !detail::findVolume(impl_->name, v)) return false;
  out.diskNumber = v.diskNumber;
  out.partitionNumber = v.partitionNumber;
  return true;
}

// locked is set only once the registry grants the lock, so close() never releases a hold this
// handle did not get.
bool VolumeHandle::lock() {
  if (!isOpen() || !detail::lockVolume(impl_->name, impl_.get())) return false;
  impl_->locked = true;
  return true;
}

bool VolumeHandle::unlock() {
  if (!isOpen() || !detail::unlockVolume(impl_->name, impl_.get())) return false;
  impl_->locked = false;
  return true;
}

bool VolumeHandle::dismount() { return isOpen() && detail::finishRoute(impl_->name); }

bool VolumeHandle::updateProperties() { return isOpen(); }

bool VolumeHandle::ntfsVolumeData(NtfsVolumeData& out) {
  std::string device;
  return isOpen() && detail::exclusiveDevice(impl_->name, device) &&
         detail::ntfsVolumeData(device, out);
}

bool VolumeHandle::volumeBitmap(std::vector<uint8_t>& bits) {
  std::string device;
  return isOpen() && detail::exclusiveDevice(impl_->name, device) &&
         detail::ntfsBitmap(device, bits);
}

// The count is in the volume's own sectors: 2048000 sectors of 512 bytes become 1048576000 bytes.
// Success stores that size for shrinkFootprint and shrinkCommit; a failed resize call sets it to
// 0, which also drops an earlier preparation.
bool VolumeHandle::shrinkPrepare(uint64_t newSectorCount) {
  std::string device;
  NtfsVolumeData data;
  if (!isOpen() || !detail::exclusiveDevice(impl_->name, device) ||
      !detail::ntfsVolumeData(device, data))
    return false;
  uint64_t bytes = newSectorCount * data.bytesPerSector;
  // This handle's own lock is suspended around the tool call and resumed before the result is
  // looked at, so a failure does not leave it suspended. Keep any early return out of this
  // stretch.
  detail::suspendLock(impl_->name, impl_.get());
  bool ok = detail::ntfsResize(device, bytes, true);
  detail::resumeLock(impl_->name, impl_.get());
  impl_->shrinkTo = ok ? bytes : 0;
  return ok;
}

// Needs a successful shrinkPrepare and leaves the prepared size in place, so it can be asked again
// before the commit.
bool VolumeHandle::shrinkFootprint(std::vector<VolumeExtent>& changed) {
  changed.clear();
  if (!isOpen()) return false;
  if (impl_->shrinkTo == 0) {
    setLastError("shrink footprint without a prepared shrink");
    return false;
  }
  std::string device;
  if (!detail::exclusiveDevice(impl_->name, device)) return false;
  detail::suspendLock(impl_->name, impl_.get());
  const bool ok = detail::ntfsResizeFootprint(device, impl_->shrinkTo, changed);
  detail::resumeLock(impl_->name, impl_.get());
  return ok;
}

bool VolumeHandle::shrinkCommit() {
  if (!isOpen()) return false;
  if (impl_->shrinkTo == 0) {
    setLastError("shrink commit without a prepared shrink");
    return false;
  }
  if (faultActive(Fault::RefuseShrinkCommit)) {
    setLastError("shrink commit refused (fault injected)");
    return false;
  }
  std::string device;
  if (!detail::exclusiveDevice(impl_->name, device)) return false;
  detail::suspendLock(impl_->name, impl_.get());
  bool ok = detail::ntfsResize(device, impl_->shrinkTo, false);
  detail::resumeLock(impl_->name, impl_.get());
  detail::deviceWritten(device);
  // Cleared on failure too: once the resize has been tried, another commit needs a new
  // shrinkPrepare. The earlier returns keep the prepared size.
  impl_->shrinkTo = 0;
  return ok;
}

// Changes only the length in the partition table and leaves the file system alone. The handle's
// volume serves to find the disk; the partition is chosen by number, and a negative bytesToGrow
// makes it smaller.
bool VolumeHandle::growPartition(int partitionNumber, int64_t bytesToGrow) {
  VolumeView v;
  if (!isOpen() || !detail::findVolume(impl_->name, v)) return false;
  DiskHandle disk = DiskHandle::open(v.diskNumber, DiskAccess::ReadWrite);
  DriveLayout layout;
  if (!disk.isOpen() || !disk.getLayout(layout)) return false;
  if (layout.style != PartitionStyle::Mbr) {
    setLastError("growing a partition is supported on MBR disks only");
    return false;
  }
  for (LayoutRecord& r : layout.records) {
    // Type 0 marks an unused MBR entry, which is skipped even if its number matches.
    if (r.partitionNumber != partitionNumber || r.type == 0) continue;
    int64_t length = static_cast<int64_t>(r.length) + bytesToGrow;
    // The sum is signed so that shrinking past nothing shows up as zero or less: 1048576 bytes
    // with -1048576 gives 0 and is refused, as is a length that is not whole sectors.
    if (length <= 0 || length % detail::kSectorSize) {
      setLastError("partition " + std::to_string(partitionNumber) + " cannot take " +
                   std::to_string(bytesToGrow) + " bytes more");
      return false;
    }
    r.length = static_cast<uint64_t>(length);
    return disk.setLayout(layout);
  }
  setLastError("no partition " + std::to_string(partitionNumber) + " on disk " +
               std::to_string(v.diskNumber));
  return false;
}

}  // namespace platform
