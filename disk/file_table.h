#pragma once
// The boot area's file table: a stream of entries, stored packed (510 bytes a
// sector, each sector numbered) from the sector behind the loader. Entries
// stand in increasing order of their first sector; a length byte of 0 ends
// the stream. The loader reads the same layout (disk/bootcode/layout.inc).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace filetable {

// One entry, offsets from its start. It takes name length + 16 bytes.
constexpr size_t kLength = 0;       // uint8 L = name length + 14; 0 ends the table
constexpr size_t kFlags = 1;        // uint8, the package entry's flag byte
constexpr size_t kFirstSector = 2;  // uint32, absolute
constexpr size_t kSize = 6;         // uint32, bytes
constexpr size_t kCarried = 10;     // uint32, the package entry's value, carried over
constexpr size_t kName = 14;        // the name, its zero, one spare byte

constexpr size_t kLengthToName = 14;   // L - name length
constexpr size_t kEntryOverhead = 16;  // entry bytes - name length
constexpr size_t kMaxEntryBytes = 255;

constexpr uint8_t kFlagExtendedOnly = 0x01;  // keep out of the primary area
constexpr uint8_t kFlagBootMember = 0x02;    // the loader starts the first one

// An entry's bytes, and the sector behind its data: a file starting below
// primarySectors is stored 510 bytes a sector, any other 512.
size_t entryBytes(const uint8_t* entry);
uint64_t entryEnd(const uint8_t* entry, uint32_t primarySectors);

// The table as a disk holds it: `sectors` packed sectors (count × 512 bytes,
// unpacked in place) that should carry the numbers firstSector onward. `list`
// receives the stream of count × 510 bytes and *used the bytes in use. A table
// that is not numbered so, or whose entries are not whole, named and in
// increasing order, is no table we wrote and comes back empty; entries whose
// data does not lie in [areaStart, areaEnd) are dropped (areaEnd 0: no end).
void readTable(uint8_t* packed, uint32_t sectors, uint32_t firstSector, uint32_t primarySectors,
               uint32_t areaStart, uint32_t areaEnd, std::vector<uint8_t>& list, uint32_t* used);

}  // namespace filetable
