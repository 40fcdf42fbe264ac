#pragma once
// The lossless make's operations on a disk: the NTFS shrink of a partition
// in place and the made-stick test. The arithmetic is in lossless.h.
#include <cstdint>

#include "disk/disk_model.h"

class NtfsShrink {
 public:
  explicit NtfsShrink(DiskModel& model) : model_(model) {}

  // The file system's reduction in bytes; 0 when it could not shrink enough.
  uint64_t shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest);
  bool isMadeLosslessStick() const;

 private:
  DiskModel& model_;
};
