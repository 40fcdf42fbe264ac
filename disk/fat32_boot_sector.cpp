/*
 * Fills single 512-byte sectors in memory with the fixed structures of an empty FAT32 volume; the
 * formatter does the writing. Each builder clears its whole sector first, so fields it does not
 * set are zero and the caller's buffer needs no preparation.
 */
#include "disk/fat32_boot_sector.h"

namespace fat32 {

namespace {
void putSignature(uint8_t* sector) {
  sector[boot::kSignature] = 0x55;
  sector[boot::kSignature + 1] = 0xAA;
}
}  // namespace

// Expects a geometry accepted by planVolume, which keeps the sector count within 32 bits. The
// 16-bit root entry, total and FAT size fields stay zero, which tells a reader to use the 32-bit
// ones.
void buildBootSector(const Geometry& g, uint64_t firstSector, uint64_t sectorCount, uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  std::memcpy(s + boot::kJump, boot::kJumpBytes, sizeof boot::kJumpBytes);
  std::memcpy(s + boot::kOemName, boot::kOemText, sizeof boot::kOemText);
  put16(s + boot::kBytesPerSector, kSectorSize);
  s[boot::kSectorsPerCluster] = static_cast<uint8_t>(g.sectorsPerCluster);
  put16(s + boot::kReservedSectors, static_cast<uint16_t>(g.reservedSectors));
  s[boot::kFatCount] = kFatCopies;
  put16(s + boot::kRootEntries, 0);
  put16(s + boot::kTotalSectors16, 0);
  s[boot::kMedia] = boot::kMediaFixed;
  put16(s + boot::kFatSize16, 0);
  put16(s + boot::kSectorsPerTrack, 63);
  put16(s + boot::kHeads, 255);
  // The volume's absolute start on the disk, cut to 32 bits.
  put32(s + boot::kHiddenSectors, static_cast<uint32_t>(firstSector));
  put32(s + boot::kTotalSectors32, static_cast<uint32_t>(sectorCount));
  put32(s + boot::kFatSize32, g.fatSectors);
  put16(s + boot::kExtFlags, 0);
  put16(s + boot::kFsVersion, 0);
  put32(s + boot::kRootCluster, kRootDirectoryCluster);
  put16(s + boot::kFsInfoSector, kFsInfoIndex);
  put16(s + boot::kBackupBootSector, kBackupIndex);
  s[boot::kDriveNumber] = boot::kFirstHardDisk;
  s[boot::kBootSignature] = boot::kExtendedSignature;
  put32(s + boot::kVolumeSerial, 0);
  std::memcpy(s + boot::kVolumeLabel, boot::kNoNameLabel, sizeof boot::kNoNameLabel);
  std::memcpy(s + boot::kFsType, boot::kFat32Type, sizeof boot::kFat32Type);
  putSignature(s);
}

void buildFsInfoSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  put32(s + fsinfo::kLeadSignature, fsinfo::kLeadValue);
  put32(s + fsinfo::kStructSignature, fsinfo::kStructValue);
  // Unknown makes a driver work out the free space and next free cluster itself.
  put32(s + fsinfo::kFreeCount, fsinfo::kUnknown);
  put32(s + fsinfo::kNextFree, fsinfo::kUnknown);
  putSignature(s);
}

void buildThirdSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  putSignature(s);
}

// Entries 0 and 1 are reserved. The root directory's entry, at byte 8 for cluster 2, ends its
// chain at once, so the root is one cluster long.
void buildFirstFatSector(uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  put32(s + 0, fat::kMediaEntry);
  put32(s + 4, fat::kEndOfChain);
  put32(s + 4 * kRootDirectoryCluster, fat::kEndOfChain);
}

}  // namespace fat32
