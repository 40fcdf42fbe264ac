/*
 * Spreads a contiguous stream over tagged sectors and closes it up again, both inside the caller's
 * buffer, and checks the tags separately.
 */
#include "formats/sector_packing.h"

#include <cstring>

#include "formats/le_bytes.h"

namespace packing {

void packSectors(uint8_t* buffer, uint32_t count, uint32_t used, uint32_t firstSector) {
  const size_t room = static_cast<size_t>(count) * kSectorBytes;
  if (used < room) std::memset(buffer + used, 0, room - used);
  // From the last sector down, so no payload is overwritten before it moved.
  for (uint32_t i = count; i-- > 0;) {
    // Source and target overlap in the low sectors (sector 1 moves from 510 to 512), so memcpy
    // would not do.
    std::memmove(buffer + static_cast<size_t>(i) * kSectorBytes,
                 buffer + static_cast<size_t>(i) * kPayload, kPayload);
    le::put16(buffer + static_cast<size_t>(i) * kSectorBytes + kTag,
              static_cast<uint16_t>(firstSector + i));
  }
}

void unpackSectors(uint8_t* buffer, uint32_t count) {
  // Sector 0 is already in place. Going upward, each move lands below the sectors still to be
  // read. Tags are not checked here.
  for (uint32_t i = 1; i < count; ++i)
    std::memmove(buffer + static_cast<size_t>(i) * kPayload,
                 buffer + static_cast<size_t>(i) * kSectorBytes, kPayload);
}

bool sectorNumbersMatch(const uint8_t* buffer, uint32_t count, uint32_t firstSector) {
  for (uint32_t i = 0; i < count; ++i) {
    if (le::get16(buffer + static_cast<size_t>(i) * kSectorBytes + kTag) !=
        static_cast<uint16_t>(firstSector + i))
      return false;
  }
  return true;
}

}  // namespace packing
