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

struct VolumeAccess::Held {
  std::string volumePath;
  std::unique_ptr<platform::VolumeHandle> handle;
};

VolumeAccess::VolumeAccess(const DiskModel& model) : model_(model) {}

VolumeAccess::~VolumeAccess() { releaseVolumes(); }

size_t VolumeAccess::heldCount() const { return held_.size(); }

bool VolumeAccess::lockVolumes() {
  for (size_t i = 0; i < model_.listedCount(); ++i) {
    const PartitionEntry& e = model_.entries[i];
    if (e.volumePath.empty() || e.volumePath[0] != '\\') continue;
    if (std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.volumePath == e.volumePath; }))
      continue;
    auto volume = std::make_unique<platform::VolumeHandle>(platform::VolumeHandle::open(e.volumePath));
    if (!volume->isOpen()) continue;
    // A volume that would not lock is closed again as the handle goes.
    if (volume->lock()) held_.push_back(Held{e.volumePath, std::move(volume)});
  }
  return true;
}

bool VolumeAccess::releaseVolumes() {
  for (Held& h : held_) {
    h.handle->unlock();
    h.handle->dismount();
    h.handle->updateProperties();
    h.handle->close();
  }
  held_.clear();
  return true;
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
