#pragma once
// The probe: reads one physical disk's identity, size and partition table
// into a DiskModel and matches the machine's volumes to its partitions.
#include "disk/disk_model.h"

class DiskProbe {
 public:
  explicit DiskProbe(DiskModel& model) : model_(model) {}

  // Without force, a model probed before is left as it is (false).
  bool probe(int diskNumber, bool force);

 private:
  // Matches the machine's volumes to the listed entries; how many matched.
  int walkVolumes();

  DiskModel& model_;
};
