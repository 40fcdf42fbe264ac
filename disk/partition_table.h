#pragma once
// The partition table writer: replaces a disk's table with a desired layout
// (optionally re-initialising the disk first) and clears the start of a
// partition about to be listed. The model lists what was written.
#include <cstdint>

#include "disk/disk_model.h"

class PartitionTableWriter {
 public:
  explicit PartitionTableWriter(DiskModel& model) : model_(model) {}

  bool writeLayout(const PartitionEntry* entries, int count, bool wipe);
  // Zeroes the first MiB (at most length) from startOffset: a partition about
  // to be listed there holds no file system, old or half-made, that a reader
  // would take as whole until it is formatted.
  bool clearVolumeStart(int64_t startOffset, int64_t length);

 private:
  DiskModel& model_;
};
