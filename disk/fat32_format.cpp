// The built-in FAT32 formatter: writes an empty FAT32 file system sector by
// sector through the raw disk handle, without a mounted volume.
#include "disk/fat32_format.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disk/volume_access.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace fat32 {

namespace {

struct ClusterRow {
  uint64_t upToSectors;
  uint32_t sectorsPerCluster;
};
// The FAT32 rows of the cluster-size table: the first row whose bound is not
// below the volume's sector count applies.
constexpr ClusterRow kClusterTable[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {4294967295ull, 64},
};

// Zero runs are written from one zeroed buffer of at most this size, so a
// large FAT never needs a buffer of its own size.
constexpr uint32_t kZeroChunkBytes = 4u << 20;

class SectorWriter {
 public:
  explicit SectorWriter(platform::DiskHandle& disk) : disk_(disk) {}

  bool sectors(const uint8_t* data, uint32_t count) {
    return put(data, count * kSectorSize);
  }

  bool zeros(uint64_t count) {
    if (count == 0) return true;
    uint64_t bytes = count * kSectorSize;
    if (zero_.size() < std::min<uint64_t>(bytes, kZeroChunkBytes))
      zero_.assign(static_cast<size_t>(std::min<uint64_t>(bytes, kZeroChunkBytes)), 0);
    while (bytes > 0) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, zero_.size()));
      if (!put(zero_.data(), n)) return false;
      bytes -= n;
    }
    return true;
  }

 private:
  bool put(const uint8_t* data, uint32_t bytes) {
    uint32_t done = 0;
    if (!disk_.write(data, bytes, &done) || done != bytes) {
      std::string why = platform::lastError();
      platform::setLastError("FAT32 format: write of " + std::to_string(bytes) +
                             " bytes failed" + (why.empty() ? "" : ": " + why));
      return false;
    }
    return true;
  }

  platform::DiskHandle& disk_;
  std::vector<uint8_t> zero_;
};

}  // namespace

uint32_t sectorsPerClusterFor(uint64_t sectorCount) {
  for (const ClusterRow& row : kClusterTable)
    if (sectorCount <= row.upToSectors) return row.sectorsPerCluster;
  return 0;
}

bool planVolume(uint64_t firstSector, uint64_t sectorCount, Geometry& out) {
  if (sectorCount > kMaxSectorCount) {
    platform::setLastError("FAT32 format: " + std::to_string(sectorCount) +
                           " sectors is too large for FAT32");
    return false;
  }
  const uint32_t c = sectorsPerClusterFor(sectorCount);
  if (c == 0) {
    platform::setLastError("FAT32 format: " + std::to_string(sectorCount) +
                           " sectors is too small for FAT32");
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(sectorCount);
  const uint32_t r = 32 + static_cast<uint32_t>(firstSector & 1);

  // FAT size: both FATs and the clusters share the n - r sectors behind the
  // reserved ones, and a FAT sector maps 128 clusters, so one FAT needs about
  // (n - r) / (128 c + 2) sectors; dividing by 128 c + 1 instead rounds it up
  // enough that the FAT always covers every cluster.
  const uint32_t t1 = n - r;
  const uint32_t t2 = (256 * c + 2) / 2;
  uint32_t f = (t1 + t2 - 1) / t2;

  // Align the data region to a cluster boundary counted from the disk's start;
  // the growth is shared by both FATs (an odd difference leaves it one short).
  const uint32_t a = static_cast<uint32_t>(firstSector) + r + 2 * f;
  const uint32_t aligned = (a + c - 1) / c * c;
  f += (aligned - a) / 2;

  const uint32_t k = (n - r) / c;
  if (k < kMinClusters || k > kMaxClusters) {
    platform::setLastError("FAT32 format: " + std::to_string(k) +
                           " clusters lie outside FAT32's range");
    return false;
  }
  out.sectorsPerCluster = c;
  out.reservedSectors = r;
  out.fatSectors = f;
  out.clusterCheck = k;
  return true;
}

}  // namespace fat32

bool Fat32Formatter::formatFat32(platform::DiskHandle& disk, uint64_t firstSector,
                            uint64_t sectorCount) {
  using namespace fat32;
  Geometry g;
  if (!planVolume(firstSector, sectorCount, g)) return false;

  uint8_t head[3 * kSectorSize];
  buildBootSector(g, firstSector, sectorCount, head);
  buildFsInfoSector(head + kSectorSize);
  buildThirdSector(head + 2 * kSectorSize);
  uint8_t firstFat[kSectorSize];
  buildFirstFatSector(firstFat);

  if (!disk.seek(static_cast<int64_t>(firstSector * kSectorSize))) {
    platform::setLastError("FAT32 format: cannot seek to sector " + std::to_string(firstSector) +
                           ": " + platform::lastError());
    return false;
  }
  // Sectors 0..2, zero 3..5, the backup at 6..8, zero up to the first FAT.
  SectorWriter out(disk);
  bool ok = out.sectors(head, 3) && out.zeros(kBackupIndex - 3) && out.sectors(head, 3) &&
            out.zeros(g.reservedSectors - kBackupIndex - 3);
  for (uint32_t copy = 0; ok && copy < kFatCopies; ++copy)
    ok = out.sectors(firstFat, 1) && out.zeros(g.fatSectors - 1);
  // The root directory: cluster 2, empty.
  return ok && out.zeros(g.sectorsPerCluster);
}

bool Fat32Formatter::formatPartitionFat32(int partitionNumber, bool enable) {
  if (!enable) return false;
  platform::DiskHandle disk = platform::DiskHandle::open(model_.diskNumber, platform::DiskAccess::All);
  if (!disk.isOpen()) return false;
  VolumeAccess volumes(model_);
  volumes.lockVolumes();

  const PartitionEntry* target = model_.listedEntry(partitionNumber);
  if (!target) {
    platform::setLastError("FAT32 format: disk " + std::to_string(model_.diskNumber) +
                           " has no partition " + std::to_string(partitionNumber));
    disk.close();
    volumes.releaseVolumes();
    return false;
  }
  const bool ok = formatFat32(disk, static_cast<uint64_t>(target->startOffset) / fat32::kSectorSize,
                              static_cast<uint64_t>(target->length) / fat32::kSectorSize);
  disk.close();
  volumes.releaseVolumes();
  return ok;
}
