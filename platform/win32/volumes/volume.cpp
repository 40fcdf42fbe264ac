// Volumes, mount points and drive letters through the Win32 volume calls and
// the volume control codes.
#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

#include <cctype>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/win32/disks/disk_registry.h"
#include "platform/win32/win_text.h"
#include "platform/win32/disks/write_guard.h"
#include "platform/win32/volumes/wine_volumes.h"

namespace platform {

using detail::failWin32;
using detail::narrow;
using detail::widen;

// Seam names come first and are collected before the Windows search starts, so they are returned
// even when that search cannot begin. The names keep their closing backslash.
std::vector<std::string> listVolumeNames() {
  std::vector<std::string> names;
  wchar_t name[MAX_PATH] = {};
  names = detail::wineSeamVolumeNames();
  HANDLE find = FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return names;
  // FindFirstVolumeW has already filled in the first name, so it is stored before the next one is
  // asked for.
  do {
    names.push_back(narrow(name));
  } while (FindNextVolumeW(find, name, MAX_PATH));
  FindVolumeClose(find);
  return names;
}

// A seam volume is reached by its letter's root.
std::string volumeRoot(const std::string& volumeName) {
  const char letter = detail::wineSeamLetter(volumeName);
  return letter ? std::string(1, letter) + ":\\" : volumeName;
}

// Fills `out` only on success; on failure it keeps its old values and the last error names the
// volume.
bool getVolumeInformation(const std::string& volumeName, VolumeInformation& out) {
  wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(widen(volumeRoot(volumeName)).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fs,
                             MAX_PATH + 1))
    return failWin32("volume information of " + volumeName);
  out.label = narrow(label);
  out.fileSystem = narrow(fs);
  return true;
}

// Gives the first mount path of the volume, such as "E:\". The result is empty both for a volume
// mounted nowhere and for a failed call, and no last error is set here, so a caller cannot tell
// the two apart.
std::string volumeMountPath(const std::string& volumeName) {
  if (detail::wineSeamLetter(volumeName)) return volumeRoot(volumeName);
  std::vector<wchar_t> paths(MAX_PATH);
  DWORD needed = 0;
  const std::wstring name = widen(volumeName);
  if (!GetVolumePathNamesForVolumeNameW(name.c_str(), paths.data(), static_cast<DWORD>(paths.size()), &needed)) {
    // ERROR_MORE_DATA means that only the buffer was too short, and `needed` then holds the length
    // for the second try. Any other error ends the search.
    if (GetLastError() != ERROR_MORE_DATA) return std::string();
    paths.resize(needed);
    if (!GetVolumePathNamesForVolumeNameW(name.c_str(), paths.data(), needed, &needed)) return std::string();
  }
  // The buffer holds several strings, each ended by a NUL, so the conversion stops after the
  // first. A volume with no mount point has an empty list and gives an empty string.
  return narrow(paths.data());  // the first of the list
}

// Windows wants a closing backslash on both arguments: "E:\" and the volume name as
// listVolumeNames returns it.
bool setVolumeMountPoint(const std::string& mountPoint, const std::string& volumeName) {
  if (!SetVolumeMountPointW(widen(mountPoint).c_str(), widen(volumeName).c_str()))
    return failWin32("mount " + volumeName + " at " + mountPoint);
  return true;
}

int driveType(const std::string& root) {
  // Seam letters are kept in upper case, so "e:" must be raised before the comparison. The cast to
  // unsigned char comes first because toupper is undefined for negative values.
  if (!root.empty() && detail::isWineSeamDrive(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])))))
    return kDriveRemovable;
  // Only the first two characters count, so "E:", "E:\" and "E:\folder" all ask about "E:\".
  std::string r = root.substr(0, 2) + "\\";
  return static_cast<int>(GetDriveTypeW(widen(r).c_str()));
}

bool setVolumeLabel(const std::string& root, const std::string& labelUtf8) {
  std::string r = root.substr(0, 2) + "\\";
  if (!SetVolumeLabelW(widen(r).c_str(), widen(labelUtf8).c_str())) return failWin32("label " + r);
  return true;
}

// State behind a VolumeHandle. An open volume has either a Windows handle or a seam letter, never
// both; with neither it is closed. `path` has no closing backslash and serves the error messages.
struct VolumeHandle::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
  char seamLetter = 0;  // a folder standing for a volume under wine: nothing to lock
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  // Runs one synchronous control call and turns a failure into the last error, worded as `what`
  // and the path. The byte count is dropped, so this suits requests with an answer of fixed size;
  // volumeBitmap needs the count and calls DeviceIoControl itself. The const_cast is there because
  // the Win32 signature takes the input buffer as non-const.
  bool control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, const char* what) {
    DWORD got = 0;
    if (DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) return true;
    return failWin32(std::string(what) + " " + path);
  }
  // Changing a volume's size writes its disk: the same guard as a disk's
  // write-open, judged on the disk the volume lives on.
  bool mayChange(const char* what) {
    STORAGE_DEVICE_NUMBER n{};
    DWORD got = 0;
    // This reason stands when the device number or the disk cannot be found. A seam volume has no
    // Windows handle, so its query fails and a size change is refused here.
    std::string why = "its disk is unknown";
    if (DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr)) {
      detail::DiskInfo disk;
      // The disk's facts are read again at each call, so the decision does not rest on what was
      // true when the volume was opened.
      if (detail::findDisk(static_cast<int>(n.DeviceNumber), disk) &&
          detail::mayWriteDisk(detail::readDiskFacts(disk), &why))
        return true;
    }
    setLastError(std::string(what) + " " + path + ": refused, " + why);
    return false;
  }
};

// Impl is created at once, so impl_ is null only after a move; isOpen and close test for that.
VolumeHandle::VolumeHandle() : impl_(std::make_unique<Impl>()) {}
// The destructor and the moves are defined below Impl because unique_ptr needs the complete type
// to delete it.
VolumeHandle::~VolumeHandle() = default;
VolumeHandle::VolumeHandle(VolumeHandle&&) noexcept = default;
VolumeHandle& VolumeHandle::operator=(VolumeHandle&&) noexcept = default;

// Returns a closed handle on failure, with the last error set, so callers must test isOpen before
// they use it.
VolumeHandle VolumeHandle::open(const std::string& volumePath) {
  VolumeHandle v;
  std::string path = volumePath;
  // With the closing backslash, CreateFileW would open the root folder of the volume instead of
  // the volume itself.
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (const char letter = detail::wineSeamLetter(path)) {
    v.impl_->seamLetter = letter;
    v.impl_->path = path;
    return v;
  }
  // Sharing for reading and writing lets the open succeed while other programs have files open on
  // the volume. Exclusive use is a separate step, through lock.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failWin32("open volume " + path);
    return v;
  }
  v.impl_->handle = h;
  v.impl_->path = path;
  return v;
}

bool VolumeHandle::isOpen() const { return impl_ && (impl_->handle != INVALID_HANDLE_VALUE || impl_->seamLetter); }

void VolumeHandle::close() {
  // Clearing the letter closes a seam volume: its handle is invalid, so the next test returns
  // before CloseHandle. A second close is harmless for the same reason.
  if (impl_ && impl_->seamLetter) impl_->seamLetter = 0;
  if (!isOpen()) return;
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

// Tells which disk and partition the volume lies on, in the numbers that volumeOfPartition
// compares. `out` is written only on success.
bool VolumeHandle::deviceNumber(VolumeDeviceNumber& out) {
  if (!isOpen()) return false;
  if (impl_->seamLetter) return detail::wineSeamDeviceNumber(impl_->seamLetter, out);
  STORAGE_DEVICE_NUMBER n{};
  if (!impl_->control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, "device number of"))
    return false;
  // A file-backed stick has a number Windows does not know: a volume naming
  // it is on some other disk.
  if (!detail::systemKnowsDiskNumber(static_cast<int>(n.DeviceNumber))) {
    setLastError("volume " + impl_->path + " is on a disk the layer does not number");
    return false;
  }
  out.diskNumber = static_cast<int>(n.DeviceNumber);
  out.partitionNumber = static_cast<int>(n.PartitionNumber);
  return true;
}

// Windows ties the lock to this handle, so it also ends when the handle is closed. A closed volume
// gives false without setting an error.
bool VolumeHandle::lock() {
  if (isOpen() && impl_->seamLetter) return true;
  return isOpen() && impl_->control(FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, "lock");
}
bool VolumeHandle::unlock() {
  if (isOpen() && impl_->seamLetter) return true;
  return isOpen() && impl_->control(FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, "unlock");
}
// Makes Windows drop its mounted view of the file system; the next access mounts it again. Holding
// the lock first keeps other programs from doing that in between.
bool VolumeHandle::dismount() {
  if (isOpen() && impl_->seamLetter) return true;
  return isOpen() && impl_->control(FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, "dismount");
}
// Makes Windows drop its cached partition table and read the disk's table again.
bool VolumeHandle::updateProperties() {
  if (isOpen() && impl_->seamLetter) return true;
  return isOpen() && impl_->control(IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, "update");
}

// Fails on a volume that is not NTFS, and volumeBitmap relies on this to stop before it asks for
// clusters.
bool VolumeHandle::ntfsVolumeData(NtfsVolumeData& out) {
  if (!isOpen()) return false;
  NTFS_VOLUME_DATA_BUFFER data{};
  if (!impl_->control(FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, "NTFS data of")) return false;
  out.totalClusters = static_cast<uint64_t>(data.TotalClusters.QuadPart);
  out.bytesPerSector = data.BytesPerSector;
  out.bytesPerCluster = data.BytesPerCluster;
  return true;
}

// Collects one bit per cluster, lowest bit first, set when the cluster is in use. `bits` is
// emptied at the start and may be partly filled when a later piece fails, so use it only after
// true.
bool VolumeHandle::volumeBitmap(std::vector<uint8_t>& bits) {
  bits.clear();
  NtfsVolumeData data;
  if (!ntfsVolumeData(data)) return false;
  const uint64_t total = data.totalClusters;
  // Rounded up to whole bytes: 17 clusters need (17 + 7) / 8 = 3 bytes.
  bits.assign(static_cast<size_t>((total + 7) / 8), 0);
  // Read in pieces: each answer covers clusters from its starting LCN.
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> buffer(sizeof(VOLUME_BITMAP_BUFFER) + kChunk);
  uint64_t next = 0;
  while (next < total) {
    STARTING_LCN_INPUT_BUFFER start{};
    start.StartingLcn.QuadPart = static_cast<LONGLONG>(next);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(impl_->handle, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
    // ERROR_MORE_DATA is the normal answer while clusters remain after this piece: the buffer is
    // filled and valid.
    if (!ok && GetLastError() != ERROR_MORE_DATA) return failWin32("bitmap of " + impl_->path);
    const auto* b = reinterpret_cast<const VOLUME_BITMAP_BUFFER*>(buffer.data());
    const uint64_t first = static_cast<uint64_t>(b->StartingLcn.QuadPart);
    const uint64_t size = static_cast<uint64_t>(b->BitmapSize.QuadPart);
    const uint64_t bytes = got > offsetof(VOLUME_BITMAP_BUFFER, Buffer) ? got - offsetof(VOLUME_BITMAP_BUFFER, Buffer) : 0;
    // BitmapSize counts the clusters from the start to the end of the volume, not those in this
    // answer, so the returned bytes limit it too. With 100 clusters left and 13 bytes returned,
    // min(100, 104) gives 100.
    const uint64_t covered = std::min<uint64_t>(size, bytes * 8);
    // Windows may round the start down to a multiple of 8, which would shift the bits. A full
    // piece covers whole bytes, so `next` stays a multiple of 8 while more follows. An answer
    // covering nothing would repeat the loop forever.
    if (first != next || covered == 0) {
      setLastError("bitmap of " + impl_->path + ": unexpected answer");
      return false;
    }
    // The source bit counts from the piece, the target bit from the volume: with first = 16 and i
    // = 3, bit 3 of Buffer[0] goes to bit 3 of bits[2]. The test against total keeps writes inside
    // `bits`.
    for (uint64_t i = 0; i < covered && first + i < total; ++i)
      if (b->Buffer[i / 8] & (1u << (i % 8))) bits[(first + i) / 8] |= static_cast<uint8_t>(1u << ((first + i) % 8));
    next = first + covered;
    if (ok) break;
  }
  return true;
}

// First half of a shrink: NTFS stops placing data beyond the new size, given in sectors, not
// bytes. Clusters already beyond it must be moved before shrinkCommit can succeed.
bool VolumeHandle::shrinkPrepare(uint64_t newSectorCount) {
  if (!isOpen() || !impl_->mayChange("shrink")) return false;
  SHRINK_VOLUME_INFORMATION info{};
  info.ShrinkRequestType = ShrinkPrepare;
  info.NewNumberOfSectors = static_cast<LONGLONG>(newSectorCount);
  return impl_->control(FSCTL_SHRINK_VOLUME, &info, sizeof info, nullptr, 0, "shrink (prepare)");
}

bool VolumeHandle::shrinkFootprint(std::vector<VolumeExtent>& changed) {
  changed.clear();
  return isOpen();
}

bool VolumeHandle::shrinkCommit() {
  if (!isOpen() || !impl_->mayChange("shrink")) return false;
  // Tested after the guard and before the control call, so an injected refusal leaves the volume
  // as shrinkPrepare left it.
  if (faultActive(Fault::RefuseShrinkCommit)) {
    setLastError("shrink " + impl_->path + ": commit refused (fault injected)");
    return false;
  }
  SHRINK_VOLUME_INFORMATION info{};
  // The sector count stays zero because Windows takes the size from the prepare step.
  info.ShrinkRequestType = ShrinkCommit;
  const bool ok = impl_->control(FSCTL_SHRINK_VOLUME, &info, sizeof info, nullptr, 0, "shrink (commit)");
  return ok;
}

// Lengthens the partition's entry by bytesToGrow, which is an increase and not the new size. The
// file system inside keeps its size until it is extended separately.
bool VolumeHandle::growPartition(int partitionNumber, int64_t bytesToGrow) {
  if (!isOpen() || !impl_->mayChange("grow partition of")) return false;
  DISK_GROW_PARTITION grow{};
  grow.PartitionNumber = static_cast<DWORD>(partitionNumber);
  grow.BytesToGrow.QuadPart = bytesToGrow;
  return impl_->control(IOCTL_DISK_GROW_PARTITION, &grow, sizeof grow, nullptr, 0, "grow partition on");
}

}  // namespace platform
