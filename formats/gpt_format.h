#pragma once
// The GPT header and its partition entries, as far as a reader of the table
// needs them. Both carry CRC-32s (formats/crc32.h).
#include <cstddef>
#include <cstdint>

namespace gpt {

constexpr uint64_t kPrimaryHeaderLba = 1;  // the backup header lies in the disk's last sector

// Header, offsets within its sector.
constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr size_t kHeaderSize = 12;      // uint32
constexpr size_t kHeaderCrc = 16;       // uint32, computed with this field zero
constexpr size_t kMyLba = 24;           // uint64
constexpr size_t kAlternateLba = 32;    // uint64
constexpr size_t kEntriesLba = 72;      // uint64
constexpr size_t kEntryCount = 80;      // uint32
constexpr size_t kEntrySize = 84;       // uint32
constexpr size_t kEntriesCrc = 88;      // uint32, over count × size bytes
constexpr uint32_t kMinHeaderSize = 92;
constexpr uint32_t kMinEntrySize = 128;  // and a multiple of 8

// Inside one entry.
namespace entry {
constexpr size_t kTypeGuid = 0;   // 16 bytes, all zero when unused
constexpr size_t kFirstLba = 32;  // uint64
constexpr size_t kLastLba = 40;   // uint64, inclusive
}  // namespace entry
constexpr size_t kGuidBytes = 16;

// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 (basic data) as stored on disk.
constexpr uint8_t kBasicDataGuid[kGuidBytes] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

}  // namespace gpt
