// Holding, releasing and mounting the volumes of a disk.
#include <algorithm>

#include "disk/volume_access.h"

#include <string>
#include "platform/error.h"
#include "platform/volume.h"

namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

}  // namespace

bool VolumeAccess::lockVolumes() {
  for (size_t i = 0; i < model_.listedCount(); ++i) {
    PartitionEntry& e = model_.entries[i];
    if (e.volumePath.empty() || e.volumePath[0] != '\\' || e.locked == 1) continue;
    auto volume = std::make_shared<platform::VolumeHandle>(platform::VolumeHandle::open(e.volumePath));
    if (!volume->isOpen()) continue;
    if (volume->lock()) {
      e.locked = 1;
      e.volumeHandle = volume;
    }
    // A volume that would not lock is closed again as the handle goes.
  }
  return true;
}

bool VolumeAccess::releaseVolumes() {
  for (size_t i = 0; i < model_.listedCount(); ++i) {
    PartitionEntry& e = model_.entries[i];
    if (!e.locked) continue;
    if (e.volumeHandle) {
      e.volumeHandle->unlock();
      e.volumeHandle->dismount();
      e.volumeHandle->updateProperties();
      e.volumeHandle->close();
    }
    e.volumeHandle.reset();
    e.locked = 0;
  }
  return true;
}

bool VolumeAccess::flushVolume(int partitionNumber) {
  for (size_t i = 0; i < model_.listedCount(); ++i) {
    const PartitionEntry& e = model_.entries[i];
    if (e.partitionNumber != partitionNumber || e.volumePath.empty()) continue;
    platform::VolumeHandle volume = platform::VolumeHandle::open(e.volumePath);
    return volume.isOpen() && volume.dismount();
  }
  platform::setLastError("partition " + std::to_string(partitionNumber) + " of disk " +
                         std::to_string(model_.diskNumber) + " has no volume to write out");
  return false;
}

int VolumeAccess::freeDriveLetters(char* out) {
  int count = 0;
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter)
    if (platform::driveType(std::string(1, letter) + ":") == platform::kDriveNoRootDir)
      out[count++] = letter;
  return count;
}

bool VolumeAccess::mountPartition(int partitionNumber, char letter) {
  const PartitionEntry* entry = nullptr;
  for (size_t i = 0; i < model_.listedCount() && !entry; ++i)
    if (model_.entries[i].partitionNumber == partitionNumber) entry = &model_.entries[i];
  if (!entry) return false;
  const std::string volumeName = entry->volumePath + "\\";
  if (letter == 0) {
    char free[24];
    letter = freeDriveLetters(free) > 0 ? free[0] : 0;
  }
  // With no letter left the mount point names none and the call fails; the
  // caller learns what happened from its next probe.
  platform::setVolumeMountPoint(std::string(1, letter) + ":\\", volumeName);
  return true;
}
