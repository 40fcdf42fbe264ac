#pragma once
// FAT32 on-disk structures, each field named once with its offset: the boot
// sector (with its BIOS parameter block), the FSInfo sector, the FAT's reserved
// entries and the 32-byte directory entry. Everything that reads or writes one
// of these fields goes through the names here; building the sectors is pure,
// the writing is the formatter's (disk/fat32_format.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fat32 {

constexpr uint32_t kSectorSize = 512;

// Boot sector: byte offsets and sizes of its fields.
namespace boot {
constexpr size_t kJump = 0;                  // 3 bytes
constexpr size_t kOemName = 3;               // 8 bytes
constexpr size_t kBytesPerSector = 11;       // 16 bits
constexpr size_t kSectorsPerCluster = 13;    // 8 bits
constexpr size_t kReservedSectors = 14;      // 16 bits
constexpr size_t kFatCount = 16;             // 8 bits
constexpr size_t kRootEntries = 17;          // 16 bits, 0 on FAT32
constexpr size_t kTotalSectors16 = 19;       // 16 bits, 0 on FAT32
constexpr size_t kMedia = 21;                // 8 bits
constexpr size_t kFatSize16 = 22;            // 16 bits, 0 on FAT32
constexpr size_t kSectorsPerTrack = 24;      // 16 bits
constexpr size_t kHeads = 26;                // 16 bits
constexpr size_t kHiddenSectors = 28;        // 32 bits
constexpr size_t kTotalSectors32 = 32;       // 32 bits
constexpr size_t kFatSize32 = 36;            // 32 bits
constexpr size_t kExtFlags = 40;             // 16 bits
constexpr size_t kFsVersion = 42;            // 16 bits
constexpr size_t kRootCluster = 44;          // 32 bits
constexpr size_t kFsInfoSector = 48;         // 16 bits
constexpr size_t kBackupBootSector = 50;     // 16 bits
constexpr size_t kDriveNumber = 64;          // 8 bits
constexpr size_t kBootSignature = 66;        // 8 bits
constexpr size_t kVolumeSerial = 67;         // 32 bits
constexpr size_t kVolumeLabel = 71;          // 11 bytes
constexpr size_t kFsType = 82;               // 8 bytes
constexpr size_t kSignature = 510;           // kSignatureBytes

constexpr uint8_t kJumpBytes[3] = {0xEB, 0x58, 0x90};
constexpr uint8_t kSignatureBytes[2] = {0x55, 0xAA};
constexpr char kOemText[8] = {'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
constexpr char kNoNameLabel[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
constexpr char kFat32Type[8] = {'F', 'A', 'T', '3', '2', ' ', ' ', ' '};
constexpr uint8_t kMediaFixed = 0xF8;
constexpr uint8_t kExtendedSignature = 0x29;
constexpr uint8_t kFirstHardDisk = 0x80;
}  // namespace boot

// FSInfo sector.
namespace fsinfo {
constexpr size_t kLeadSignature = 0;     // 0x41615252
constexpr size_t kStructSignature = 484; // 0x61417272
constexpr size_t kFreeCount = 488;       // 0xFFFFFFFF: no figure given
constexpr size_t kNextFree = 492;        // 0xFFFFFFFF: no hint given
constexpr uint32_t kLeadValue = 0x41615252;
constexpr uint32_t kStructValue = 0x61417272;
constexpr uint32_t kUnknown = 0xFFFFFFFF;
}  // namespace fsinfo

// FAT entries 0..2 at the start of each FAT.
namespace fat {
constexpr uint32_t kMediaEntry = 0x0FFFFFF8;   // entry 0: media byte in the low bits
constexpr uint32_t kEndOfChain = 0x0FFFFFFF;   // entry 1, and the root's one-cluster chain
constexpr uint32_t kEntryMask = 0x0FFFFFFF;    // the top four bits are reserved
constexpr uint32_t kFirstDataCluster = 2;      // entries 0 and 1 map no cluster
constexpr uint32_t kBadCluster = 0x0FFFFFF7;   // this and above: bad or end of chain
}  // namespace fat

// One 32-byte directory entry.
namespace dirent {
constexpr size_t kSize = 32;
constexpr size_t kName = 0;          // 11 bytes, 8.3 space-padded
constexpr size_t kAttributes = 11;   // 8 bits
constexpr size_t kClusterHigh = 20;  // 16 bits
constexpr size_t kWriteTime = 22;    // 16 bits
constexpr size_t kWriteDate = 24;    // 16 bits
constexpr size_t kClusterLow = 26;   // 16 bits
constexpr size_t kFileSize = 28;     // 32 bits
constexpr uint8_t kAttrVolumeId = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;  // the entry holds part of a long name
constexpr uint8_t kDeleted = 0xE5;       // as the name's first byte
constexpr uint8_t kStoredE5 = 0x05;      // a name really beginning with 0xE5
}  // namespace dirent

// A long-name entry: 13 UCS-2 characters in three runs (offset, characters),
// entries numbered from 1 with the last one flagged.
namespace longname {
constexpr uint8_t kLastEntry = 0x40;
constexpr uint8_t kSequenceMask = 0x1F;
constexpr size_t kRuns[3][2] = {{1, 5}, {14, 6}, {28, 2}};
constexpr size_t kCharsPerEntry = 13;
}  // namespace longname

// Sectors of the reserved region, relative to the volume's first sector.
constexpr uint32_t kBootSectorIndex = 0;
constexpr uint32_t kFsInfoIndex = 1;
constexpr uint32_t kBackupIndex = 6;  // boot sector, FSInfo and the third sector again
constexpr uint32_t kRootDirectoryCluster = 2;
constexpr uint32_t kFatCopies = 2;

// What the formatter decided for one volume.
struct Geometry {
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatSectors = 0;       // one FAT, after the data-region alignment
  uint32_t clusterCheck = 0;     // (N - R) / C, the figure the limits are tested on
};

// The three sectors written at 0..2 and again at 6..8.
void buildBootSector(const Geometry& g, uint64_t firstSector, uint64_t sectorCount, uint8_t* sector);
void buildFsInfoSector(uint8_t* sector);
void buildThirdSector(uint8_t* sector);
// The first sector of each FAT: entries 0, 1 and the root directory's chain.
void buildFirstFatSector(uint8_t* sector);

}  // namespace fat32
