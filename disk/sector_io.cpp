/*
 * Moves whole sectors between a buffer and an open disk: seek, transfer, then compare the byte
 * count with what was asked. Every failure goes through one helper that words the reason.
 */
#include "disk/sector_io.h"

#include <string>

#include "formats/mbr_format.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace sectorio {

namespace {

// Returns false so that callers can return it directly. callFailed picks the ending: the layer's
// own error, or the number of bytes moved when the call succeeded but fell short.
bool fail(const char* verb, const char* what, uint64_t sector, uint32_t count, uint32_t moved,
          bool callFailed) {
  std::string text = std::string(verb) + " " + what + " (sector " + std::to_string(sector) +
                     ", " + std::to_string(count) + " sectors): ";
  if (callFailed)
    text += platform::lastError();
  else
    text += "only " + std::to_string(moved) + " bytes moved";
  platform::setLastError(text);
  return false;
}

}  // namespace

bool readSectors(platform::DiskHandle& disk, uint64_t sector, void* buffer, uint32_t count,
                 const char* what) {
  // The byte count is 32 bits wide, so count has to stay small enough for the product to fit;
  // kTransferSectors gives 4 MiB.
  const uint32_t bytes = count * static_cast<uint32_t>(mbr::kSectorBytes);
  uint32_t moved = 0;
  if (!disk.seek(static_cast<int64_t>(sector * mbr::kSectorBytes)))
    return fail("seek to", what, sector, count, 0, true);
  if (!disk.read(buffer, bytes, &moved)) return fail("read", what, sector, count, moved, true);
  if (moved != bytes) return fail("read", what, sector, count, moved, false);
  return true;
}

bool writeSectors(platform::DiskHandle& disk, uint64_t sector, const void* buffer, uint32_t count,
                  const char* what) {
  const uint32_t bytes = count * static_cast<uint32_t>(mbr::kSectorBytes);
  uint32_t moved = 0;
  if (!disk.seek(static_cast<int64_t>(sector * mbr::kSectorBytes)))
    return fail("seek to", what, sector, count, 0, true);
  if (!disk.write(buffer, bytes, &moved)) return fail("write", what, sector, count, moved, true);
  if (moved != bytes) return fail("write", what, sector, count, moved, false);
  return true;
}

}  // namespace sectorio
