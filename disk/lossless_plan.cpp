// The pure arithmetic of the NTFS shrink: which clusters are free at the end
// of the volume and how many of them may go.
#include "disk/lossless.h"

namespace lossless {

int64_t lastUsedCluster(const uint8_t* bitmap, size_t bytes, uint64_t totalClusters) {
  // Only the bytes that hold real clusters; NTFS pads its bitmap with bits
  // marked in use, and a cluster past the end is no cluster at all.
  uint64_t usable = (totalClusters + 7) / 8;
  if (usable > bytes) usable = bytes;
  for (uint64_t i = usable; i-- > 0;) {
    uint8_t byte = bitmap[i];
    if (i == totalClusters / 8) byte &= static_cast<uint8_t>((1u << (totalClusters % 8)) - 1);
    if (byte == 0) continue;
    int k = 7;
    while (!(byte & (1u << k))) --k;
    return static_cast<int64_t>(8 * i + static_cast<uint64_t>(k));
  }
  return -1;
}

ShrinkSizes planShrink(const std::vector<uint8_t>& bitmap, uint64_t totalClusters,
                       uint32_t bytesPerCluster, uint64_t wanted, uint64_t smallest) {
  ShrinkSizes sizes;
  if (bytesPerCluster == 0) return sizes;
  sizes.lastUsed = lastUsedCluster(bitmap.data(), bitmap.size(), totalClusters);
  sizes.wanted = wanted / bytesPerCluster;
  sizes.smallest = smallest / bytesPerCluster;
  sizes.freeTail = totalClusters - static_cast<uint64_t>(sizes.lastUsed + 1);
  // An empty tail has no spare cluster to leave behind.
  if (sizes.freeTail < sizes.smallest || sizes.freeTail == 0) return sizes;
  sizes.reduction = sizes.freeTail > sizes.wanted ? sizes.wanted : sizes.freeTail - 1;
  return sizes;
}

uint64_t markerSectorOffset(uint64_t secondStart, uint64_t diskSize) {
  constexpr uint64_t kSector = 512;
  const uint64_t aligned = secondStart / kSector * kSector;
  if (aligned < 2 * kSector || aligned > diskSize) return 0;
  return aligned - kSector;
}

}  // namespace lossless
