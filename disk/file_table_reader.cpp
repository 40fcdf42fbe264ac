// Reading the boot area's file table back from the disk: whatever the sectors
// hold, what comes out is a sound table or an empty one. Kept apart from the
// disk access so the fuzzer can run it on arbitrary sectors.
#include <algorithm>
#include <cstring>

#include "disk/file_table.h"
#include "formats/le_bytes.h"
#include "formats/sector_packing.h"

namespace filetable {

namespace {

uint64_t sectorsFor(uint64_t bytes, uint32_t payload) { return (bytes + payload - 1) / payload; }

// Every entry whole, named, and behind the one before it, with room for the end marker.
bool tableIsSound(const std::vector<uint8_t>& list, uint32_t capacity, uint32_t primarySectors,
                  uint32_t* used) {
  uint32_t p = 0;
  uint64_t previousEnd = 0;
  while (p < capacity && list[p] != 0) {
    const uint8_t* e = list.data() + p;
    if (e[kLength] <= kLengthToName) return false;  // no name
    if (p + entryBytes(e) >= capacity) return false;  // no room for the end
    if (e[e[kLength]] != 0) return false;           // name not terminated
    if (le::get32(e + kFirstSector) < previousEnd) return false;
    previousEnd = entryEnd(e, primarySectors);
    p += static_cast<uint32_t>(entryBytes(e));
  }
  if (p >= capacity) return false;
  *used = p;
  return true;
}

// Entries whose data does not lie inside this boot area (a data partition
// that grew over them, or a room that shrank) describe someone else's
// sectors now; the loader must not start them and allocation must not count them.
void dropEntriesOutside(std::vector<uint8_t>& list, uint32_t* used, uint32_t primarySectors,
                        uint32_t areaStart, uint32_t areaEnd) {
  uint32_t p = 0;
  while (p < *used && list[p] != 0) {
    uint8_t* e = list.data() + p;
    const uint32_t bytes = static_cast<uint32_t>(entryBytes(e));
    const uint64_t first = le::get32(e + kFirstSector);
    if (first >= areaStart && entryEnd(e, primarySectors) <= areaEnd) {
      p += bytes;
      continue;
    }
    std::memmove(e, e + bytes, *used - p - bytes);
    *used -= bytes;
    list[*used] = 0;
  }
}

}  // namespace

size_t entryBytes(const uint8_t* entry) { return size_t{entry[kLength]} + 2; }

uint64_t entryEnd(const uint8_t* entry, uint32_t primarySectors) {
  const uint32_t first = le::get32(entry + kFirstSector);
  const uint32_t payload = first < primarySectors ? packing::kPayload : packing::kSectorBytes;
  return first + sectorsFor(le::get32(entry + kSize), payload);
}

void readTable(uint8_t* packed, uint32_t sectors, uint32_t firstSector, uint32_t primarySectors,
               uint32_t areaStart, uint32_t areaEnd, std::vector<uint8_t>& list, uint32_t* used) {
  const uint32_t capacity = sectors * packing::kPayload;
  list.assign(size_t{sectors} * packing::kSectorBytes, 0);
  *used = 0;
  if (sectors == 0) return;
  const bool numbered = packing::sectorNumbersMatch(packed, sectors, firstSector);
  packing::unpackSectors(packed, sectors);
  std::memcpy(list.data(), packed, capacity);
  if (numbered && tableIsSound(list, capacity, primarySectors, used)) {
    if (areaEnd != 0) dropEntriesOutside(list, used, primarySectors, areaStart, areaEnd);
  } else {
    *used = 0;
    std::fill(list.begin(), list.end(), 0);  // not a table: start empty
  }
}

}  // namespace filetable
