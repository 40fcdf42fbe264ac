/*
 * Looks up and copies the partition entries of a probed disk, each lookup bounded by one shared
 * count, and draws a disk signature.
 */
#include "disk/disk_model.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

// A negative partitionCount is raised to 0 before the cast, which would otherwise make it huge.
size_t DiskModel::listedCount() const {
  return std::min(entries.size(), static_cast<size_t>(std::max(0, partitionCount)));
}

PartitionEntry* DiskModel::listedEntry(int partitionNumber) {
  for (size_t i = 0; i < listedCount(); ++i)
    if (entries[i].partitionNumber == partitionNumber) return &entries[i];
  return nullptr;
}

PartitionEntry DiskModel::entryByNumber(int partitionNumber) const {
  const size_t count = listedCount();
  for (size_t i = 0; i < count; ++i)
    if (entries[i].partitionNumber == partitionNumber) return entries[i];
  return PartitionEntry();
}

std::vector<PartitionEntry> DiskModel::copyEntries() const {
  const size_t count = listedCount();
  return std::vector<PartitionEntry>(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
}

// Reseeds the process-wide rand. Bytes stay below 255, so the sums never carry: draws 1, 2, 3, 4
// give 0x01020304.
uint32_t DiskModel::drawSignature() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint32_t signature = 0;
  for (int shift = 24; shift >= 0; shift -= 8)
    signature += static_cast<uint32_t>(std::rand() % 255) << shift;
  return signature;
}
