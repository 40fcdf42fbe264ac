// Physical drives on Windows: \\.\PhysicalDriveN with the disk control codes,
// or the image file of a file-backed stick, whose sector rules, bounds and
// drive layout the backend keeps itself.
#include "platform/disk_handle.h"

#include <windows.h>
#include <winioctl.h>

#include <malloc.h>

#include <cstring>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/sector_device.h"
#include "platform/virtual_stick.h"
#include "platform/win32/disks/disk_registry.h"
#include "platform/win32/win_text.h"
#include "platform/win32/disks/write_guard.h"
#include "platform/win32/files/plain_file.h"

namespace platform {

using detail::DiskInfo;

namespace {

// Unbuffered I/O asks for memory aligned to the sector size, and a multiple of 4096 fits drives
// with sectors of 512 as well as of 4096 bytes.
constexpr size_t kDirectAlign = 4096;
// 8,225,280 bytes; the ull keeps the product and the divisions by it in 64 bits.
constexpr uint64_t kCylinderBytes = 255ull * 63 * 512;
constexpr uint32_t kSectorSize = 512;

std::string diskName(int number) { return "disk " + std::to_string(number); }

}  // namespace

// State of one open disk. It owns the handle and the bounce buffer, and keeps the facts about the
// disk as findDisk gave them at open, so a later change in the registry does not reach a handle
// that is already open.
struct DiskHandle::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int number = -1;
  bool writable = false;
  // Set when the handle was opened with FILE_FLAG_NO_BUFFERING; checkTransfer and the bounce
  // buffer depend on it.
  bool direct = false;
  DiskInfo disk;
  // The layer's own file position. Reads and writes pass it with each call, so seek makes no
  // system call and can't fail on the device.
  uint64_t position = 0;
  void* bounce = nullptr;
  size_t bounceSize = 0;

  // close() puts INVALID_HANDLE_VALUE back, so a handle closed early is not closed a second time
  // here. _aligned_free accepts null.
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    _aligned_free(bounce);
  }

  std::string name() const { return diskName(number); }

  // Grows when a larger transfer comes and is otherwise reused. The old content is dropped, so
  // fill it after this call. When the allocation fails the size goes back to 0, so that the next
  // call tries again instead of handing out a null buffer as if it were large enough.
  uint8_t* bounceBuffer(size_t bytes) {
    if (bytes > bounceSize) {
      _aligned_free(bounce);
      bounce = _aligned_malloc(bytes, kDirectAlign);
      bounceSize = bounce ? bytes : 0;
    }
    return static_cast<uint8_t*>(bounce);
  }

  // The image file enforces none of a disk's rules: an unbuffered transfer
  // is whole sectors at a sector position, and nothing lies past the end.
  bool checkTransfer(uint32_t bytes, const char* what) const {
    // With direct set, 1024 bytes at position 512 pass, while 1000 bytes (remainder 488) or a
    // position of 100 are refused. Buffered handles take any length and position.
    if (direct && (bytes % kSectorSize || position % kSectorSize)) {
      setLastError(std::string(what) + " on " + name() +
                   ": unbuffered transfers must be whole sectors at sector positions");
      return false;
    }
    return true;
  }

  // A size that cannot be read counts as 0, which gone() then takes for a stick that was removed.
  uint64_t fileSize() const {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }

  // A file-backed stick whose image is now shorter than when it was attached
  // went away (as a pulled stick does): every transfer and table operation
  // says so, with that kind, rather than that the disk ended early.
  bool gone(const std::string& what) const {
    // An attached size of 0 means none was recorded, as for a stick taken over from the parent
    // process, so there is nothing to compare with. An image that has grown still counts as
    // present.
    if (!disk.fileBacked || disk.attachedBytes == 0) return false;
    const uint64_t now = fileSize();
    if (now >= disk.attachedBytes) return false;
    setLastError(what + " on " + name() + ": the stick is gone (its image holds " + std::to_string(now) +
                     " of its " + std::to_string(disk.attachedBytes) + " bytes)",
                 FailureKind::StickRemoved);
    return true;
  }

  // After a failed operation: the stick's going is the reason, if it went.
  bool failed(const std::string& what) const {
    // The result is false either way, so this can end an || chain after a failed table operation:
    // if the stick went, gone() replaces the error with the removal, otherwise the operation's own
    // error stays.
    gone(what);
    return false;
  }

  bool requireWrite(const char* what) const {
    if (writable) return true;
    setLastError(std::string(what) + " on " + name() + ": handle is open for reading only");
    return false;
  }

  // For control codes whose answer has a fixed size: the number of bytes returned is dropped. The
  // input is const for callers, and the cast is there because DeviceIoControl takes a plain void
  // pointer.
  bool ioctl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, const char* what) {
    DWORD got = 0;
    if (DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) return true;
    return detail::failWin32(std::string(what) + " on " + name());
  }
};

// The constructor, destructor and moves are defined here, after Impl, because unique_ptr needs the
// complete type to delete it.
DiskHandle::DiskHandle() : impl_(std::make_unique<Impl>()) {}
DiskHandle::~DiskHandle() = default;
// The source of a move is left with a null impl_, which is why isOpen and diskNumber test the
// pointer before they use it.
DiskHandle::DiskHandle(DiskHandle&&) noexcept = default;
DiskHandle& DiskHandle::operator=(DiskHandle&&) noexcept = default;

// Failure is reported by a returned handle that is not open. The steps go from cheap to binding:
// find the disk, ask the write guard, open, then check that what was opened is still the expected
// image.
DiskHandle DiskHandle::open(int diskNumber, DiskAccess access, unsigned flags) {
  DiskHandle h;
  DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return h;
  // Every access other than Read counts as writing and so has to pass the guard.
  const bool write = access != DiskAccess::Read;
  if (write) {
    std::string why;
    // The facts are read afresh for each open for writing, and before CreateFileW, so a refused
    // disk is not opened with write access at all.
    if (!detail::mayWriteDisk(detail::readDiskFacts(disk), &why)) {
      setLastError(diskName(diskNumber) + " is not a USB removable drive or a virtual stick (" + why +
                   "): refusing to open it for writing");
      return h;
    }
  }
  DWORD desired = access == DiskAccess::All ? GENERIC_ALL
                  : write                   ? GENERIC_READ | GENERIC_WRITE
                                            : GENERIC_READ;
  DWORD attributes = 0;
  // As on Linux: a virtual stick's medium is its image file; write-through
  // would force the host's disk after every transfer and prove nothing.
  const bool asRealDisk = !disk.virtualStick || virtualSticksAsRealDisks();
  if ((flags & kOpenWriteThrough) && asRealDisk) attributes |= FILE_FLAG_WRITE_THROUGH;
  if (flags & kOpenNoBuffering) attributes |= FILE_FLAG_NO_BUFFERING;
  // OPEN_EXISTING matters for file-backed sticks: a missing image must fail here and not be
  // created as an empty file. Others may keep the disk open for reading and writing meanwhile.
  HANDLE handle = CreateFileW(disk.openPath.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Taken at once, since the calls that build the message may change the thread's last error.
    const DWORD code = GetLastError();
    detail::failWin32("open " + diskName(diskNumber) + (write ? " for writing" : ""));
    // The image of a file-backed stick taken away: the stick is gone.
    if (disk.fileBacked && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
      setLastError(lastError(), FailureKind::StickRemoved);
    return h;
  }
  // The check is made on the open handle, so it speaks of the file that transfers will reach, even
  // if the path was given to another file in the meantime. h does not own the handle yet, hence
  // the explicit close.
  if (disk.fileBacked && !detail::isPlainFile(handle, disk.imagePath)) {
    CloseHandle(handle);
    return h;
  }
  // From here h owns the handle, and any return that drops h closes it.
  h.impl_->handle = handle;
  h.impl_->number = diskNumber;
  h.impl_->writable = write;
  h.impl_->direct = (flags & kOpenNoBuffering) != 0;
  h.impl_->disk = disk;
  // An image that was cut short since it was attached gives a closed handle; the destructor of h
  // closes the real one.
  if (h.impl_->gone("open")) return DiskHandle();
  return h;
}

bool DiskHandle::isOpen() const { return impl_ && impl_->handle != INVALID_HANDLE_VALUE; }

// May be called repeatedly. The disk number, the position and the bounce buffer stay until the
// object is destroyed.
void DiskHandle::close() {
  if (!isOpen()) return;
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

int DiskHandle::diskNumber() const { return impl_ ? impl_->number : -1; }

// A target past the end is accepted here; it is read or write that deals with it. Any origin other
// than Begin counts from the current position.
bool DiskHandle::seek(int64_t offset, SeekFrom from) {
  if (!isOpen()) return false;
  // At position 1024 an offset of -512 gives 512, while -2048 gives -1024 and is refused with the
  // position unchanged.
  const int64_t target = from == SeekFrom::Begin ? offset : static_cast<int64_t>(impl_->position) + offset;
  if (target < 0) {
    setLastError("seek before the start of " + impl_->name());
    return false;
  }
  impl_->position = static_cast<uint64_t>(target);
  return true;
}

// transferred is cleared first, so it is 0 after every failure. The order of the checks matters:
// the transfer rules come before gone(), which asks the system for the image size.
bool DiskHandle::read(void* buffer, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen() || !impl_->checkTransfer(bytes, "read")) return false;
  if (impl_->gone("read at " + std::to_string(impl_->position))) return false;
  if (impl_->disk.fileBacked) {
    // A disk ends where it ends: a read past it moves what there is.
    const uint64_t size = impl_->fileSize();
    // With an image of 4096 bytes and position 3584, a request for 1024 is cut to 512. At position
    // 4096 nothing is left, and the read succeeds with 0 bytes transferred.
    const uint64_t left = impl_->position < size ? size - impl_->position : 0;
    if (bytes > left) bytes = static_cast<uint32_t>(left);
    if (bytes == 0) return true;
  }
  uint8_t* target = static_cast<uint8_t*>(buffer);
  // Buffered handles take any address, so the extra copy is made just for an unaligned buffer on
  // an unbuffered handle.
  const bool bounce = impl_->direct && reinterpret_cast<uintptr_t>(buffer) % kDirectAlign != 0;
  if (bounce && !(target = impl_->bounceBuffer(bytes))) {
    setLastError("out of memory");
    return false;
  }
  // The handle was opened without FILE_FLAG_OVERLAPPED, so the call still waits for its end; the
  // structure only carries the offset. It is split in halves: 0x140000000 (5 GiB) becomes Offset
  // 0x40000000 and OffsetHigh 1.
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(impl_->position);
  o.OffsetHigh = static_cast<DWORD>(impl_->position >> 32);
  DWORD moved = 0;
  // With an explicit offset, a read that starts at the end fails with ERROR_HANDLE_EOF. That is
  // treated as a success that moved 0 bytes, like the shortened read above.
  if (!ReadFile(impl_->handle, target, bytes, &moved, &o) && GetLastError() != ERROR_HANDLE_EOF)
    return detail::failWin32("read " + std::to_string(bytes) + " bytes at " + std::to_string(impl_->position) +
                             " of " + impl_->name());
  // Copies what arrived, so the rest of the caller's buffer keeps its content after a short read.
  if (bounce) std::memcpy(buffer, target, moved);
  impl_->position += moved;
  if (transferred) *transferred = moved;
  return true;
}

bool DiskHandle::write(const void* buffer, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen() || !impl_->requireWrite("write") || !impl_->checkTransfer(bytes, "write")) return false;
  if (impl_->gone("write at " + std::to_string(impl_->position))) return false;
  // Unlike a read, a write that crosses the end is refused whole and not shortened: with an image
  // of 4096 bytes, 1024 bytes at 3584 would end at 4608.
  if (impl_->disk.fileBacked && impl_->position + bytes > impl_->fileSize()) {
    // The image would grow: a disk has no room past its end.
    setLastError("write " + std::to_string(bytes) + " bytes at " + std::to_string(impl_->position) + " of " +
                 impl_->name() + ": past the end of the disk");
    return false;
  }
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  if (impl_->direct && reinterpret_cast<uintptr_t>(buffer) % kDirectAlign != 0) {
    uint8_t* b = impl_->bounceBuffer(bytes);
    if (!b) {
      setLastError("out of memory");
      return false;
    }
    // Here the copy comes before the transfer, where read makes it afterwards.
    std::memcpy(b, buffer, bytes);
    source = b;
  }
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(impl_->position);
  o.OffsetHigh = static_cast<DWORD>(impl_->position >> 32);
  DWORD moved = 0;
  if (!WriteFile(impl_->handle, source, bytes, &moved, &o))
    return detail::failWin32("write " + std::to_string(bytes) + " bytes at " + std::to_string(impl_->position) +
                             " of " + impl_->name());
  // Moves on by what was written, which the caller learns through transferred.
  impl_->position += moved;
  if (transferred) *transferred = moved;
  return true;
}

bool DiskHandle::flush() {
  if (!isOpen() || !impl_->requireWrite("flush")) return false;
  // The injected fault and the check for a removed stick stand before the shortcut for virtual
  // sticks, so both can still make a flush fail where no real flush takes place.
  if (faultActive(Fault::FailDiskFlush)) {
    setLastError("flush " + impl_->name() + ": the device reported an error (fault injected)");
    return false;
  }
  if (impl_->gone("flush")) return false;
  if (impl_->disk.virtualStick && !virtualSticksAsRealDisks()) return true;  // the file is the medium
  if (!FlushFileBuffers(impl_->handle)) return detail::failWin32("flush " + impl_->name());
  return true;
}

bool DiskHandle::updateProperties() {
  if (!isOpen()) return false;
  if (impl_->disk.fileBacked) return true;  // the table is read from the file each time
  DWORD got = 0;
  // The answer is ignored on purpose of the interface: an open handle reports true even when the
  // system declines to read the table again.
  DeviceIoControl(impl_->handle, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &got, nullptr);
  return true;
}

// Fills out from facts read anew through readDiskFacts, which opens the disk for itself; the
// handle kept here serves just the identity of the image file.
bool DiskHandle::queryDescriptor(DeviceDescriptor& out) {
  if (!isOpen()) return false;
  const detail::DiskFacts facts = detail::readDiskFacts(impl_->disk);
  if (!facts.descriptorRead) {
    setLastError("storage properties of " + impl_->name() + " cannot be read");
    return false;
  }
  out.busType = facts.busType;
  out.removableMedia = facts.removableMedia || impl_->disk.virtualStick;
  // A VHD answers as the system's virtual disk: a virtual stick is what it
  // was presented as.
  out.vendor = impl_->disk.virtualStick ? impl_->disk.shownAs.vendor : facts.vendor;
  out.model = impl_->disk.virtualStick ? impl_->disk.shownAs.model : facts.model;
  out.devicePath = impl_->disk.fileBacked ? std::string() : detail::narrow(impl_->disk.openPath);
  out.imagePath = impl_->disk.imagePath;
  out.serial = impl_->disk.virtualStick ? std::string() : facts.serial;
  // A file-backed stick is its image: the file's volume serial and index.
  BY_HANDLE_FILE_INFORMATION file{};
  // When the file information cannot be read, the two image fields keep what the caller had in
  // them and the call still succeeds.
  if (impl_->disk.fileBacked && GetFileInformationByHandle(impl_->handle, &file)) {
    out.imageDevice = file.dwVolumeSerialNumber;
    out.imageFile = (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  }
  return true;
}

bool DiskHandle::queryDiskSize(uint64_t& bytes) {
  bytes = 0;
  if (!isOpen()) return false;
  if (impl_->gone("size")) return false;
  if (impl_->disk.fileBacked) {
    bytes = impl_->fileSize();
    return true;
  }
  DISK_GEOMETRY_EX geometry{};
  if (!impl_->ioctl(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, "size"))
    return false;
  bytes = static_cast<uint64_t>(geometry.DiskSize.QuadPart);
  return true;
}

bool DiskHandle::queryGeometrySize(uint64_t& bytes) {
  bytes = 0;
  if (!isOpen()) return false;
  if (impl_->gone("geometry")) return false;
  if (impl_->disk.fileBacked) {
    // Rounds down to whole cylinders, as a disk's geometry does: an image of 16,777,216 bytes
    // holds 2 cylinders and gives 16,450,560. An image smaller than one cylinder gives 0.
    bytes = impl_->fileSize() / kCylinderBytes * kCylinderBytes;
    return true;
  }
  DISK_GEOMETRY g{};
  if (!impl_->ioctl(IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, "geometry")) return false;
  // The cast comes first so that the whole product is computed in 64 bits.
  bytes = static_cast<uint64_t>(g.Cylinders.QuadPart) * g.TracksPerCylinder * g.SectorsPerTrack *
          g.BytesPerSector;
  return true;
}

bool DiskHandle::getLayout(DriveLayout& out) {
  out = DriveLayout();
  if (!isOpen()) return false;
  if (impl_->disk.fileBacked)
    return !impl_->gone("read the partition table") &&
           (mbrlabel::readLayout(detail::SectorDevice(reinterpret_cast<intptr_t>(impl_->handle)), out) ||
            impl_->failed("read the partition table"));
  // The structure already contains one partition entry, so 127 more make room for 128.
  std::vector<uint8_t> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 127 * sizeof(PARTITION_INFORMATION_EX));
  for (;;) {
    DWORD got = 0;
    if (DeviceIoControl(impl_->handle, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                        static_cast<DWORD>(buffer.size()), &got, nullptr))
      break;
    // Just a buffer that is too small is worth another try. It doubles each time until it has
    // passed 1 MiB; after that the failure is reported.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() > (1u << 20))
      return detail::failWin32("drive layout of " + impl_->name());
    buffer.resize(buffer.size() * 2);
  }
  const auto* layout = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  // The number is taken over unchanged, so PartitionStyle must number the styles as Windows does.
  out.style = static_cast<PartitionStyle>(layout->PartitionStyle);
  if (layout->PartitionStyle == PARTITION_STYLE_MBR) out.mbrSignature = layout->Mbr.Signature;
  // Each entry becomes a record, also one of type 0, so the caller sees the table's slots and has
  // to skip empty ones itself.
  for (DWORD i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
    LayoutRecord r;
    r.startOffset = static_cast<uint64_t>(p.StartingOffset.QuadPart);
    r.length = static_cast<uint64_t>(p.PartitionLength.QuadPart);
    r.partitionNumber = static_cast<int>(p.PartitionNumber);
    r.rewrite = p.RewritePartition != 0;
    // Type and boot flag exist in this form for MBR entries; for others the record keeps its
    // defaults.
    if (p.PartitionStyle == PARTITION_STYLE_MBR) {
      r.type = p.Mbr.PartitionType;
      r.bootIndicator = p.Mbr.BootIndicator != 0;
    }
    out.records.push_back(r);
  }
  return true;
}

bool DiskHandle::createDisk(uint32_t mbrSignature) {
  if (!isOpen() || !impl_->requireWrite("create disk")) return false;
  if (faultActive(Fault::RefuseCreateDisk)) {
    setLastError("create disk on " + impl_->name() + ": refused (fault injected)");
    return false;
  }
  bool ok;
  if (impl_->disk.fileBacked) {
    ok = !impl_->gone("create disk") &&
         (mbrlabel::createMbrDisk(detail::SectorDevice(reinterpret_cast<intptr_t>(impl_->handle)), mbrSignature) ||
          impl_->failed("create disk"));
  } else {
    CREATE_DISK create{};
    create.PartitionStyle = PARTITION_STYLE_MBR;
    create.Mbr.Signature = mbrSignature;
    ok = impl_->ioctl(IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, "create disk");
  }
  // The crash point is reached after a successful table change, for the image and the real disk
  // alike.
  if (ok) crashPoint(CrashPoint::TableWritten);
  return ok;
}

bool DiskHandle::setLayout(const DriveLayout& layout) {
  if (!isOpen() || !impl_->requireWrite("set layout")) return false;
  if (faultActive(Fault::RefuseSetLayout)) {
    setLastError("set layout on " + impl_->name() + ": refused (fault injected)");
    return false;
  }
  bool ok;
  if (impl_->disk.fileBacked) {
    ok = !impl_->gone("set layout") &&
         (mbrlabel::writeMbrLayout(detail::SectorDevice(reinterpret_cast<intptr_t>(impl_->handle)), layout) ||
          impl_->failed("set layout"));
  } else {
    // One entry is part of the structure: 4 records need 3 more, and 0 records must not wrap
    // around to a huge count. The vector starts zeroed, so fields not set below go out as 0.
    const size_t count = layout.records.size();
    std::vector<uint8_t> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) +
                                (count ? count - 1 : 0) * sizeof(PARTITION_INFORMATION_EX));
    auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
    // The table is written as MBR whatever style the given layout names.
    l->PartitionStyle = PARTITION_STYLE_MBR;
    l->PartitionCount = static_cast<DWORD>(count);
    l->Mbr.Signature = layout.mbrSignature;
    for (size_t i = 0; i < count; ++i) {
      const LayoutRecord& r = layout.records[i];
      PARTITION_INFORMATION_EX& p = l->PartitionEntry[i];
      p.PartitionStyle = PARTITION_STYLE_MBR;
      p.StartingOffset.QuadPart = static_cast<LONGLONG>(r.startOffset);
      p.PartitionLength.QuadPart = static_cast<LONGLONG>(r.length);
      p.PartitionNumber = static_cast<DWORD>(r.partitionNumber);
      p.RewritePartition = r.rewrite;
      p.Mbr.PartitionType = r.type;
      p.Mbr.BootIndicator = r.bootIndicator;
      p.Mbr.RecognizedPartition = r.type != 0;
      // The start counted in sectors: 1,048,576 bytes give 2048.
      p.Mbr.HiddenSectors = static_cast<DWORD>(r.startOffset / kSectorSize);
    }
    ok = impl_->ioctl(IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                      0, "set layout");
  }
  if (ok) crashPoint(CrashPoint::TableWritten);
  return ok;
}

uint32_t physicalDriveMask() {
  uint32_t mask = 0;
  // One bit per disk number: disks 0 and 2 give 5. Each call probes the whole range of numbers
  // through listDisks.
  for (const DiskInfo& d : detail::listDisks()) mask |= 1u << d.number;
  return mask;
}

}  // namespace platform
