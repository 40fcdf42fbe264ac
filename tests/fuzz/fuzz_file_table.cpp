// libFuzzer target: the boot-area file table as read back from a stick, on
// arbitrary sectors. Whatever the disk holds, the reader hands the writer a
// sound table or an empty one, and a table it accepted reads back the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/file_table.h"
#include "formats/le_bytes.h"
#include "formats/sector_packing.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Read {
  std::vector<uint8_t> list;
  uint32_t used = 0;
};

Read readFrom(std::vector<uint8_t> packed, uint32_t sectors, uint32_t first, uint32_t primary,
              uint32_t areaStart, uint32_t areaEnd) {
  Read r;
  filetable::readTable(packed.data(), sectors, first, primary, areaStart, areaEnd, r.list, &r.used);
  return r;
}

}  // namespace

// Input: a control byte (bit 0: number the sectors as a table of ours is
// numbered, so the entries themselves get tested; bits 1..2: sectors - 1),
// then the first sector, P, the area's start and end (uint32 each), then the
// sectors' bytes (missing ones zero).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kParams = 17;
  if (size < kParams) return 0;
  const bool renumber = data[0] & 1;
  const uint32_t sectors = 1 + ((data[0] >> 1) & 3);
  const uint32_t first = le::get32(data + 1);
  const uint32_t primary = le::get32(data + 5);
  const uint32_t areaStart = le::get32(data + 9);
  const uint32_t areaEnd = le::get32(data + 13);

  std::vector<uint8_t> packed(size_t{sectors} * packing::kSectorBytes, 0);
  std::memcpy(packed.data(), data + kParams, std::min(packed.size(), size - kParams));
  if (renumber)
    for (uint32_t i = 0; i < sectors; ++i)
      le::put16(packed.data() + i * packing::kSectorBytes + packing::kTag,
                static_cast<uint16_t>(first + i));

  const Read r = readFrom(packed, sectors, first, primary, areaStart, areaEnd);
  const uint32_t capacity = sectors * packing::kPayload;
  check(r.list.size() == size_t{sectors} * packing::kSectorBytes);
  check(r.used < capacity && r.list[r.used] == 0);

  // Every entry kept is whole, named, in order and, with an area given, inside it.
  uint32_t p = 0;
  uint64_t previousEnd = 0;
  while (p < r.used) {
    const uint8_t* e = r.list.data() + p;
    check(e[filetable::kLength] > filetable::kLengthToName);
    check(p + filetable::entryBytes(e) <= r.used);
    check(e[e[filetable::kLength]] == 0);
    const uint32_t firstSector = le::get32(e + filetable::kFirstSector);
    check(firstSector >= previousEnd);
    previousEnd = filetable::entryEnd(e, primary);
    if (areaEnd != 0) check(firstSector >= areaStart && previousEnd <= areaEnd);
    p += static_cast<uint32_t>(filetable::entryBytes(e));
  }
  check(p == r.used);

  // Stored as the writer stores it and read again: the same table.
  std::vector<uint8_t> again(packed.size(), 0);
  std::memcpy(again.data(), r.list.data(), r.used);
  packing::packSectors(again.data(), sectors, r.used, first);
  const Read back = readFrom(again, sectors, first, primary, areaStart, areaEnd);
  check(back.used == r.used);
  check(std::memcmp(back.list.data(), r.list.data(), r.used) == 0);
  return 0;
}
