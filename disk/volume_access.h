#pragma once
// Holding, releasing and mounting the volumes on a disk's partitions. The
// holds are this object's: whoever made it releases them, at the latest when
// it goes.
#include <memory>
#include <vector>

#include "disk/disk_model.h"

namespace platform {
class VolumeHandle;
}

class VolumeAccess {
 public:
  explicit VolumeAccess(const DiskModel& model);
  ~VolumeAccess();
  VolumeAccess(const VolumeAccess&) = delete;
  VolumeAccess& operator=(const VolumeAccess&) = delete;

  // Holds every listed volume that can be held and is not held yet.
  bool lockVolumes();
  // Lets every hold go, the volumes dismounted so that the system reads them
  // afresh.
  bool releaseVolumes();
  // How many volumes this object holds.
  size_t heldCount() const;
  bool mountPartition(int partitionNumber, char letter);
  static int freeDriveLetters(char* out);  // room for 24

 private:
  const DiskModel& model_;
  struct Held;
  std::vector<Held> held_;
};
