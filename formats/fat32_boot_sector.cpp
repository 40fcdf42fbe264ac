/*
 * Fills 512-byte sectors in the caller's buffer for a new FAT32 volume, without touching a disk.
 * Each builder zeroes the whole sector before it sets its fields, so what is not set stays 0 and
 * the builders can run in any order. The sizes come from a Geometry worked out beforehand. All but
 * the FAT sector end in the two signature bytes.
 */
#include "formats/fat32_boot_sector.h"

#include <cstring>

#include "formats/le_bytes.h"

namespace fat32 {

namespace {
void putSignature(uint8_t* sector) {
  std::memcpy(sector + boot::kSignature, boot::kSignatureBytes, sizeof boot::kSignatureBytes);
}
}  // namespace

void buildBootSector(const Geometry& g, uint64_t firstSector, uint64_t sectorCount, uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  std::memcpy(s + boot::kJump, boot::kJumpBytes, sizeof boot::kJumpBytes);
  std::memcpy(s + boot::kOemName, boot::kOemText, sizeof boot::kOemText);
  le::put16(s + boot::kBytesPerSector, kSectorSize);
  s[boot::kSectorsPerCluster] = static_cast<uint8_t>(g.sectorsPerCluster);
  le::put16(s + boot::kReservedSectors, static_cast<uint16_t>(g.reservedSectors));
  s[boot::kFatCount] = kFatCopies;
  le::put16(s + boot::kRootEntries, 0);
  // Zero here sends a reader to the 32-bit total below.
  le::put16(s + boot::kTotalSectors16, 0);
  s[boot::kMedia] = boot::kMediaFixed;
  le::put16(s + boot::kFatSize16, 0);
  le::put16(s + boot::kSectorsPerTrack, 63);
  le::put16(s + boot::kHeads, 255);
  le::put32(s + boot::kHiddenSectors, static_cast<uint32_t>(firstSector));
  // The field has 32 bits, so the caller must pass fewer than 2^32 sectors, 2 TiB at 512 bytes
  // each.
  le::put32(s + boot::kTotalSectors32, static_cast<uint32_t>(sectorCount));
  le::put32(s + boot::kFatSize32, g.fatSectors);
  le::put16(s + boot::kExtFlags, 0);
  le::put16(s + boot::kFsVersion, 0);
  le::put32(s + boot::kRootCluster, kRootDirectoryCluster);
  // This index and the backup's count from the volume's first sector, so they hold wherever the
  // partition lies.
  le::put16(s + boot::kFsInfoSector, kFsInfoIndex);
  le::put16(s + boot::kBackupBootSector, kBackupIndex);
  s[boot::kDriveNumber] = boot::kFirstHardDisk;
  s[boot::kBootSignature] = boot::kExtendedSignature;
  le::put32(s + boot::kVolumeSerial, 0);
  std::memcpy(s + boot::kVolumeLabel, boot::kNoNameLabel, sizeof boot::kNoNameLabel);
  std::memcpy(s + boot::kFsType, boot::kFat32Type, sizeof boot::kFat32Type);
  putSignature(s);
}

void buildFsInfoSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  le::put32(s + fsinfo::kLeadSignature, fsinfo::kLeadValue);
  le::put32(s + fsinfo::kStructSignature, fsinfo::kStructValue);
  le::put32(s + fsinfo::kFreeCount, fsinfo::kUnknown);
  le::put32(s + fsinfo::kNextFree, fsinfo::kUnknown);
  putSignature(s);
}

void buildThirdSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  putSignature(s);
}

void buildFirstFatSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  le::put32(s + 0, fat::kMediaEntry);
  le::put32(s + 4, fat::kEndOfChain);
  // Entries are 4 bytes wide, so entry 2 lies at byte 8. Ending its chain at once gives the root
  // directory a single cluster.
  le::put32(s + 4 * kRootDirectoryCluster, fat::kEndOfChain);
}

}  // namespace fat32
