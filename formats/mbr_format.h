#pragma once
// The MBR sector and its four 16-byte partition records (an extended boot
// record has the same form). One definition for the engine, which lays boot
// records over a table, and for backends that write tables themselves.
#include <cstddef>
#include <cstdint>

namespace mbr {

constexpr size_t kSectorBytes = 512;

constexpr size_t kDiskSignature = 440;   // uint32
constexpr size_t kReservedWord = 444;    // uint16, zero
constexpr size_t kPartitionTable = 446;
constexpr int kPartitionRecords = 4;
constexpr size_t kRecordBytes = 16;
constexpr size_t kBootSignature = 510;   // 0x55 0xAA
constexpr uint8_t kBootSignature0 = 0x55;
constexpr uint8_t kBootSignature1 = 0xAA;

constexpr size_t recordOffset(int index) { return kPartitionTable + index * kRecordBytes; }

// One partition record, offsets within its 16 bytes.
namespace record {
constexpr size_t kBootIndicator = 0;  // 0x80 active
constexpr size_t kChsStart = 1;       // 3 bytes: head, sector | cylinder bits 8..9, cylinder
constexpr size_t kType = 4;           // 0 = empty
constexpr size_t kChsEnd = 5;         // 3 bytes
constexpr size_t kStartLba = 8;       // uint32
constexpr size_t kSectorCount = 12;   // uint32
}  // namespace record

constexpr uint8_t kActive = 0x80;
constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeGptProtective = 0xEE;

inline bool isContainer(uint8_t type) { return type == kTypeExtendedChs || type == kTypeExtendedLba; }

}  // namespace mbr
