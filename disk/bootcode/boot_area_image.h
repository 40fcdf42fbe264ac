#pragma once
// The boot area image we carry: the boot record template (512 bytes) followed
// by the second-stage loader (1648 bytes), assembled at build time from
// disk/bootcode/*.asm. The layout of the boot area on the disk and of the
// loader's header is defined here once; disk/bootcode/layout.inc repeats the
// offsets for the assembler and the image tests check that both agree.
#include <cstddef>
#include <cstdint>

namespace bootcode {

constexpr size_t kImageBytes = 2160;
constexpr size_t kRecordBytes = 512;   // image bytes 0..511: the boot record template
constexpr size_t kLoaderOffset = 512;  // image bytes 512..2159: the loader
constexpr size_t kLoaderBytes = kImageBytes - kLoaderOffset;

extern const uint8_t kBootAreaImage[kImageBytes];

// Boot area on the disk, in absolute 512-byte sectors.
constexpr uint32_t kRecordCopies = 64;       // copy u of the boot record at sector u
constexpr uint32_t kBaseSector = 63;         // written into each copy: the loader follows it
constexpr uint32_t kLoaderSector = kBaseSector + 1;
constexpr uint32_t kLoaderSectors = (kImageBytes - 3) / 510;  // packed: 4
constexpr uint32_t kTableSector = kLoaderSector + kLoaderSectors;  // 68

// Loader header, at the start of the loader's first sector.
namespace loader {
constexpr size_t kSectorCount = 0;      // uint16, the loader's sectors (4)
constexpr size_t kVersion = 4;          // 2 bytes, 1 and 6; the package must carry the same
constexpr size_t kTableInUse = 6;       // uint16, file-table sectors in use
constexpr size_t kTableSectors = 8;     // uint16, D
constexpr size_t kPrimarySectors = 10;  // uint16, P
constexpr size_t kExtendedSectors = 12; // uint32, E
}  // namespace loader

// Where the loader puts a boot member, and the flag that marks one.
constexpr uint8_t kFlagBootMember = 0x02;
constexpr uint32_t kMemberMaxBytes = 480 * 1024;

}  // namespace bootcode
