// Sector transfers of the table code on a Linux file descriptor.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/sector_device.h"

namespace platform {
namespace detail {

namespace {

// Transfers use a 4096-aligned buffer so that handles opened O_DIRECT work.
constexpr size_t kAlign = 4096;

// Owns one aligned allocation for a single transfer. Copying is deleted because two owners would
// free the same block twice.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t bytes) {
    // A request for zero bytes becomes one 4096-byte block, since posix_memalign may answer size
    // zero with null, which callers would take for out of memory. On failure the pointer's value
    // is unspecified, so it is set to null for their check.
    if (posix_memalign(&data, kAlign, bytes ? bytes : kAlign) != 0) data = nullptr;
  }
  ~AlignedBuffer() { std::free(data); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* bytes() { return static_cast<uint8_t*>(data); }
  void* data = nullptr;
};

// Records the error and returns false, so that a caller can report and leave in one statement.
bool fail(const std::string& text) {
  setLastError(text);
  return false;
}

int fdOf(intptr_t native) { return static_cast<int>(native); }

}  // namespace

bool SectorDevice::read(uint64_t sector, uint8_t* out512) const {
  AlignedBuffer buf(kAlign);
  if (!buf.data) return fail("out of memory");
  // A whole aligned block, so that O_DIRECT on a 4096-byte device works too.
  ssize_t n = pread(fdOf(native_), buf.bytes(), kSectorSize, static_cast<off_t>(sector * kSectorSize));
  // A short count, as at the end of an image, is a failure too. errno only has meaning when n is
  // negative. out512 stays untouched unless the whole sector arrived.
  if (n != static_cast<ssize_t>(kSectorSize))
    return fail("read sector " + std::to_string(sector) + ": " +
                (n < 0 ? std::strerror(errno) : "short read"));
  std::memcpy(out512, buf.bytes(), kSectorSize);
  return true;
}

bool SectorDevice::readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const {
  // The count is widened before multiplying, so the product is not computed in 32 bits. A count of
  // 0 gives an empty out and success.
  size_t bytes = static_cast<size_t>(count) * kSectorSize;
  AlignedBuffer buf(bytes);
  if (!buf.data) return fail("out of memory");
  ssize_t n = pread(fdOf(native_), buf.bytes(), bytes, static_cast<off_t>(sector * kSectorSize));
  if (n != static_cast<ssize_t>(bytes))
    return fail("read sectors " + std::to_string(sector) + "+" + std::to_string(count) + ": " +
                (n < 0 ? std::strerror(errno) : "short read"));
  out.assign(buf.bytes(), buf.bytes() + bytes);
  return true;
}

bool SectorDevice::write(uint64_t sector, const uint8_t* in512) const {
  AlignedBuffer buf(kAlign);
  if (!buf.data) return fail("out of memory");
  // The caller's pointer may have any alignment, so the sector is copied into the aligned buffer
  // first.
  std::memcpy(buf.bytes(), in512, kSectorSize);
  ssize_t n = pwrite(fdOf(native_), buf.bytes(), kSectorSize, static_cast<off_t>(sector * kSectorSize));
  if (n != static_cast<ssize_t>(kSectorSize))
    return fail("write sector " + std::to_string(sector) + ": " +
                (n < 0 ? std::strerror(errno) : "short write"));
  return true;
}

uint64_t SectorDevice::sizeBytes() const {
  struct stat st {};
  if (fstat(fdOf(native_), &st) != 0) return 0;
  // st_size holds the length only for a regular file; a block device has to be asked through
  // BLKGETSIZE64. A result of 0 stands for failure as well as for an empty image.
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  uint64_t bytes = 0;
  if (ioctl(fdOf(native_), BLKGETSIZE64, &bytes) != 0) return 0;
  return bytes;
}

bool SectorDevice::refuse(const std::string& why) const {
  setLastError(why);
  return false;
}

}  // namespace detail
}  // namespace platform
