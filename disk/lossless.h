#pragma once
// The NTFS shrink's arithmetic, the made-stick marker, and the table snapshot
// the lossless make puts back when it fails half-way (table_snapshot.cpp).
// NtfsShrink (ntfs_shrink.h) is built on these.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/disk_handle.h"

namespace lossless {

// Highest cluster marked in use among exactly totalClusters bits (bit k of
// byte i is cluster 8i + k); bits at and past totalClusters are padding and
// never count. -1 when no cluster is in use.
int64_t lastUsedCluster(const uint8_t* bitmap, size_t bytes, uint64_t totalClusters);

// What a shrink of the volume can do, in clusters.
struct ShrinkSizes {
  int64_t lastUsed = -1;   // the last cluster in use; -1 when none is
  uint64_t freeTail = 0;   // clusters behind the last one in use
  uint64_t wanted = 0;     // the reduction asked for, in whole clusters
  uint64_t smallest = 0;   // the least reduction the make accepts, in whole clusters
  uint64_t reduction = 0;  // clusters the volume gives up; 0 when it cannot shrink enough
};

// wanted and smallest are byte counts, rounded down to whole clusters. The
// reduction is the wanted one while the free tail is longer, else the tail
// less one cluster, so that one free cluster stays at the end; it is 0 when
// the tail is shorter than the smallest reduction or when nothing could go.
ShrinkSizes planShrink(const std::vector<uint8_t>& bitmap, uint64_t totalClusters,
                       uint32_t bytesPerCluster, uint64_t wanted, uint64_t smallest);

// The partition gives up one cluster more than the file system.
inline int64_t partitionGrowBytes(uint64_t reductionClusters, uint32_t bytesPerCluster) {
  return -static_cast<int64_t>(reductionClusters * bytesPerCluster) -
         static_cast<int64_t>(bytesPerCluster);
}

// The made-stick marker sector: the last sector before the second partition.
// It begins with kMarkerValue, then the start and length of the first two
// partitions as 64-bit little-endian byte figures. Nothing in this system
// writes it (see docs/lossless.md).
constexpr uint32_t kMarkerValue = 0x4B4D4C56;  // "VLMK" in disk byte order
namespace marker {
constexpr size_t kValue = 0;         // uint32
constexpr size_t kFirstStart = 4;    // uint64
constexpr size_t kFirstLength = 12;  // uint64
constexpr size_t kSecondStart = 36;  // uint64
constexpr size_t kSecondLength = 44; // uint64
}  // namespace marker
// Byte position of the marker sector for a disk whose second partition starts
// at secondStart; 0 when there is no room for it before that partition.
uint64_t markerSectorOffset(uint64_t secondStart, uint64_t diskSize);

// The partition table a disk has now, kept so that it can be written back
// exactly (extended partitions and signature included).
bool saveTable(int diskNumber, platform::DriveLayout& out);
bool restoreTable(int diskNumber, const platform::DriveLayout& saved);

}  // namespace lossless
