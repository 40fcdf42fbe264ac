#pragma once
// Holding, releasing, writing out and mounting the volumes on a disk's
// partitions. The holds are kept in the model's entries (locked and the
// volume handle), so whoever holds the model can release them.
#include "disk/disk_model.h"

class VolumeAccess {
 public:
  explicit VolumeAccess(DiskModel& model) : model_(model) {}

  bool lockVolumes();
  bool releaseVolumes();
  bool mountPartition(int partitionNumber, char letter);
  // Writes out what the partition's volume still holds back (cached writes;
  // files a backend stages before they reach the volume). False when they
  // could not be written, as when the volume is full.
  bool flushVolume(int partitionNumber);
  static int freeDriveLetters(char* out);  // room for 24

 private:
  DiskModel& model_;
};
