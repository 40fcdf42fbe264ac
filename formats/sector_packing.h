#pragma once
// Sector packing of the boot area: a structure stored 510 bytes per sector,
// each sector's last two bytes holding the low 16 bits of its own sector
// number. The loader, the file table and the members of the primary area are
// stored this way; the boot code checks the numbers when it reads them.
#include <cstddef>
#include <cstdint>

namespace packing {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kPayload = 510;
constexpr size_t kTag = 510;  // uint16 in each sector

// Sectors needed for `bytes` of payload.
constexpr uint32_t sectorsFor(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kPayload - 1) / kPayload);
}

// `buffer` holds a stream of `used` bytes (at most 510 × count) at its start
// and has room for count × 512 bytes. Clears the rest of that room and packs
// the stream in place into `count` sectors numbered from `firstSector`.
void packSectors(uint8_t* buffer, uint32_t count, uint32_t used, uint32_t firstSector);

// The reverse, in place: leaves the 510 × count bytes of the stream at the
// start of `buffer`.
void unpackSectors(uint8_t* buffer, uint32_t count);

// True when each of the `count` packed sectors carries its number, counting
// from `firstSector`.
bool sectorNumbersMatch(const uint8_t* buffer, uint32_t count, uint32_t firstSector);

}  // namespace packing
