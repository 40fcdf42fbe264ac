#pragma once
// The boot area's file table: a stream of entries, stored packed (510 bytes a
// sector, each sector numbered) from the sector behind the loader. Entries
// stand in increasing order of their first sector; a length byte of 0 ends
// the stream. The loader reads the same layout (disk/bootcode/layout.inc).
#include <cstddef>
#include <cstdint>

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

}  // namespace filetable
