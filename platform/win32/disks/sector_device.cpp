// Sector transfers of the table code on a Windows handle (a file-backed
// stick's image), at explicit offsets through an aligned buffer.
#include <windows.h>
#include <winioctl.h>

#include <malloc.h>

#include <cstring>

#include "platform/error.h"
#include "platform/sector_device.h"
#include "platform/win32/win_text.h"

namespace platform {
namespace detail {

namespace {

// Carries the table code's sector reads and writes over a borrowed handle, which nothing here
// closes. Data passes between the caller's memory and an aligned heap buffer, and transfer() moves
// that buffer in one call at an offset taken from the sector number, so no call depends on where
// the last one ended. A failed or short transfer returns false with a message in lastError().
constexpr size_t kAlign = 4096;

// Memory from _aligned_malloc must go back through _aligned_free, and copying is deleted because
// two owners would free the same block. data is null when the allocation failed, so callers test
// it before use.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t bytes) : data(_aligned_malloc(bytes ? bytes : kAlign, kAlign)) {}
  ~AlignedBuffer() { _aligned_free(data); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* bytes() { return static_cast<uint8_t*>(data); }
  void* data;
};

// Splits the byte offset into its two halves: 0x100000200 becomes Offset 0x200 and OffsetHigh 1.
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

bool transfer(HANDLE h, bool write, uint64_t sector, uint8_t* buffer, size_t bytes) {
  OVERLAPPED o = at(sector * kSectorSize);
  DWORD moved = 0;
  const BOOL ok = write ? WriteFile(h, buffer, static_cast<DWORD>(bytes), &moved, &o)
                        : ReadFile(h, buffer, static_cast<DWORD>(bytes), &moved, &o);
  const std::string what = std::string(write ? "write" : "read") + " sectors " + std::to_string(sector) +
                           "+" + std::to_string(bytes / kSectorSize);
  if (!ok) return failWin32(what);
  // A read that starts inside the file and runs past its end succeeds with fewer bytes, so success
  // alone does not prove the buffer is full.
  if (moved != bytes) {
    setLastError(what + ": short transfer");
    return false;
  }
  return true;
}

}  // namespace

bool SectorDevice::read(uint64_t sector, uint8_t* out512) const {
  AlignedBuffer buf(kSectorSize);
  if (!buf.data || !transfer(reinterpret_cast<HANDLE>(native_), false, sector, buf.bytes(), kSectorSize)) return false;
  std::memcpy(out512, buf.bytes(), kSectorSize);
  return true;
}

bool SectorDevice::readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const {
  const size_t bytes = static_cast<size_t>(count) * kSectorSize;
  AlignedBuffer buf(bytes);
  if (!buf.data || !transfer(reinterpret_cast<HANDLE>(native_), false, sector, buf.bytes(), bytes)) return false;
  // Assigned only after the whole transfer succeeded; on failure the caller's vector keeps its old
  // content.
  out.assign(buf.bytes(), buf.bytes() + bytes);
  return true;
}

bool SectorDevice::write(uint64_t sector, const uint8_t* in512) const {
  // Writing past the end of a file would make it grow. The end of the sector is compared: on a
  // disk of 10 sectors, sector 9 passes and sector 10 is refused. An unknown size reads as 0 and
  // refuses every write.
  if (sizeBytes() < (sector + 1) * kSectorSize) {
    setLastError("write sector " + std::to_string(sector) + ": past the end of the disk");
    return false;
  }
  AlignedBuffer buf(kSectorSize);
  if (!buf.data) return false;
  std::memcpy(buf.bytes(), in512, kSectorSize);
  return transfer(reinterpret_cast<HANDLE>(native_), true, sector, buf.bytes(), kSectorSize);
}

uint64_t SectorDevice::sizeBytes() const {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(reinterpret_cast<HANDLE>(native_), &size)) return static_cast<uint64_t>(size.QuadPart);
  // A disk handle has no file size, so its length is asked from the driver instead.
  GET_LENGTH_INFORMATION length{};
  DWORD got = 0;
  if (DeviceIoControl(reinterpret_cast<HANDLE>(native_), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                      sizeof length, &got, nullptr))
    return static_cast<uint64_t>(length.Length.QuadPart);
  return 0;
}

bool SectorDevice::refuse(const std::string& why) const {
  setLastError(why);
  return false;
}

}  // namespace detail
}  // namespace platform
