#pragma once
// The partition table writer, the one that lays a job's table: replaces a
// disk's table with a layout plan's (optionally re-initialising the disk
// first) and clears the start of a partition about to be listed. The model
// lists what was written.
#include <cstdint>

#include "disk/disk_model.h"
#include "disk/layout_plan.h"

class PartitionTableWriter {
 public:
  explicit PartitionTableWriter(DiskModel& model) : model_(model) {}

  bool writeLayout(const LayoutPlan& plan, bool wipe);
  // Zeroes the first MiB (at most length) from startOffset: a partition about
  // to be listed there holds no file system, old or half-made, that a reader
  // would take as whole until it is formatted.
  bool clearVolumeStart(int64_t startOffset, int64_t length);

 private:
  DiskModel& model_;
};
