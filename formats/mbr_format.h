#pragma once
// The MBR sector and its four 16-byte partition records (an extended boot
// record has the same form), the partition type bytes, the CHS form of a
// sector number, and the fields our boot record keeps in front of the table.
// One definition for the engine, which lays boot records over a table, and for
// backends that write tables themselves. The boot code repeats the boot
// record's offsets in disk/bootcode/layout.inc.
#include <cstddef>
#include <cstdint>

namespace mbr {

constexpr size_t kSectorBytes = 512;

constexpr size_t kBootCodeBytes = 440;   // 0..439: boot code (ours: code and the fields below)
constexpr size_t kDiskSignature = 440;   // uint32
constexpr size_t kReservedWord = 444;    // uint16, zero
constexpr size_t kPartitionTable = 446;
constexpr int kPartitionRecords = 4;
constexpr size_t kRecordBytes = 16;
constexpr size_t kBootSignature = 510;   // 0x55 0xAA
constexpr uint8_t kBootSignature0 = 0x55;
constexpr uint8_t kBootSignature1 = 0xAA;
// 440..509: signature, reserved word and the records, as a boot record keeps them.
constexpr size_t kTail = kDiskSignature;
constexpr size_t kTailBytes = kBootSignature - kTail;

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

// Partition type bytes. A hidden variant is its type with kHiddenFlag set:
// Windows mounts no volume on it.
constexpr uint8_t kTypeEmpty = 0x00;
constexpr uint8_t kTypeFat12 = 0x01;
constexpr uint8_t kTypeFat16Small = 0x04;   // FAT16 below 32 MiB
constexpr uint8_t kTypeExtendedChs = 0x05;  // extended partition or link (CHS-addressed)
constexpr uint8_t kTypeFat16 = 0x06;
constexpr uint8_t kTypeNtfs = 0x07;         // also exFAT
constexpr uint8_t kTypeFat32 = 0x0B;        // what our makes write for FAT32
constexpr uint8_t kTypeFat32Int13 = 0x0C;   // FAT32 marked for BIOS extended (LBA) reads
constexpr uint8_t kTypeFat16Int13 = 0x0E;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kHiddenFlag = 0x10;
constexpr uint8_t kTypeHiddenFat32 = kTypeFat32 | kHiddenFlag;  // 0x1B: the UEFI boot partition
constexpr uint8_t kTypeGptProtective = 0xEE;

inline bool isContainer(uint8_t type) { return type == kTypeExtendedChs || type == kTypeExtendedLba; }

// The geometry CHS fields are computed for, as our boot record declares it.
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectorsPerTrack = 63;
constexpr uint32_t kSectorsPerCylinder = kHeads * kSectorsPerTrack;  // 16065
constexpr uint32_t kCylinderLimit = 1024;

// Two CHS forms of a sector number, 3 bytes each (head; sector | cylinder bits
// 8..9 << 6; cylinder bits 0..7). They differ only past cylinder 1023.
//
// Boot record copies: the cylinder wraps modulo 1024. Every stick made so far
// carries these bytes and the made-stick check compares copies bit for bit;
// our boot code reads by LBA only, so the wrapped value is never followed.
void bootCopyChs(uint32_t lba, uint8_t* out3);
// Partition tables we write: past cylinder 1023 the field holds 1023/254/63,
// the value other partitioning tools write and firmware reads as "use LBA".
void tableChs(uint64_t lba, uint8_t* out3);

// A partition record as numbers.
struct Record {
  uint8_t bootIndicator = 0;
  uint8_t type = kTypeEmpty;
  uint32_t startLba = 0;
  uint32_t sectorCount = 0;
};

bool hasBootSignature(const uint8_t* sector);
void putBootSignature(uint8_t* sector);
Record readRecord(const uint8_t* sector, int index);
// Writes record index of a table, CHS fields (tableChs) from the record's
// absolute first sector; an empty record is all zero.
void writeRecord(uint8_t* sector, int index, const Record& record, uint64_t absoluteStart);

// Our boot record: a parameter block behind the short jump, and its own
// fields right before the disk signature.
namespace boot {
constexpr size_t kJump = 0;               // 0xEB 0x5E
constexpr size_t kSectorsPerTrack = 24;   // uint16, 63
constexpr size_t kHeads = 26;             // uint16, 255
constexpr size_t kDrive = 36;             // uint8, 0x80
constexpr size_t kFlags = 429;            // uint8, 0x3F; its top bit is cleared when written
constexpr uint8_t kFlagsWrittenMask = 0x7F;
constexpr size_t kCopyIndex = 430;        // uint16: copy u lies at absolute sector u
constexpr size_t kGeometrySectors = 432;  // uint8, 63
constexpr size_t kGeometryHeads = 433;    // uint8, 255
constexpr size_t kBaseSector = 434;       // uint16: the loader begins at base + 1
constexpr size_t kMagic = 436;            // "FBBF"
constexpr char kMagicText[4] = {'F', 'B', 'B', 'F'};
}  // namespace boot

}  // namespace mbr
