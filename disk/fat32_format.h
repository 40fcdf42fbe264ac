#pragma once
// The FAT32 formatter, and its arithmetic apart from the writing, so that the
// boundaries can be checked without a disk.
#include <cstdint>

#include "disk/disk_model.h"
#include "formats/fat32_boot_sector.h"

namespace platform {
class DiskHandle;
}

// Formats a partition of the disk FAT32 through the raw disk, its volumes
// held meanwhile.
class Fat32Formatter {
 public:
  explicit Fat32Formatter(DiskModel& model) : model_(model) {}

  bool formatPartitionFat32(int partitionNumber, bool enable);
  static bool formatFat32(platform::DiskHandle& disk, uint64_t firstSector, uint64_t sectorCount);

 private:
  DiskModel& model_;
};

namespace fat32 {

// Sectors per cluster for a volume of that many sectors; 0 means too small.
uint32_t sectorsPerClusterFor(uint64_t sectorCount);

// Decides cluster size, reserved sectors and FAT size for a volume starting at
// absolute sector firstSector. False (with platform::lastError) when the volume
// is refused: too small, too large, or a cluster count outside FAT32's range.
bool planVolume(uint64_t firstSector, uint64_t sectorCount, Geometry& out);

constexpr uint64_t kMaxSectorCount = 0xFFFFFFFFull;
constexpr uint32_t kMinClusters = 65527;
constexpr uint32_t kMaxClusters = 4177917;

}  // namespace fat32
