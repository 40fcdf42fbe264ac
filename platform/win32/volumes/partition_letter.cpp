/*
 * Finds a partition's drive letter by going from disk and partition number to volume, and from
 * volume to mount path. volumeOfPartition opens the listed volumes in turn until one reports the
 * wanted numbers, and letterOfVolume reads the letter off its mount path. waitForPartitionLetter
 * repeats both steps and may mount the volume itself between two looks. Nothing is kept between
 * calls, so a result holds for the moment of the look.
 */
#include "platform/win32/volumes/partition_letter.h"

#include <string>

#include "platform/system.h"
#include "platform/volume.h"

namespace platform {
namespace detail {

namespace {

constexpr unsigned kLetterRetryMs = 500;
constexpr int kLetterRetries = 21;

}  // namespace

std::string volumeOfPartition(int diskNumber, int partitionNumber) {
  for (const std::string& name : listVolumeNames()) {
    std::string path = name;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    VolumeHandle volume = VolumeHandle::open(path);
    if (!volume.isOpen()) continue;
    VolumeDeviceNumber number;
    const bool known = volume.deviceNumber(number);
    volume.close();
    // The name is returned with its closing backslash, which mounting needs; only the copy in path
    // lost it.
    if (known && number.diskNumber == diskNumber && number.partitionNumber == partitionNumber) return name;
  }
  return std::string();
}

namespace {

char letterOfVolume(const std::string& name) {
  const std::string mount = volumeMountPath(name);
  // "E:\" gives 'E'; the empty path of a volume without a mount point gives 0.
  return mount.size() >= 2 && mount[1] == ':' ? mount[0] : 0;
}

// The first letter no drive uses.
char freeLetter() {
  for (char letter = 'D'; letter <= 'Z'; ++letter)
    if (driveType(std::string(1, letter) + ":") == kDriveNoRootDir) return letter;
  return 0;
}

}  // namespace

char letterOfPartition(int diskNumber, int partitionNumber) {
  const std::string name = volumeOfPartition(diskNumber, partitionNumber);
  return name.empty() ? 0 : letterOfVolume(name);
}

char waitForPartitionLetter(int diskNumber, int partitionNumber, bool assign) {
  bool assigned = false;
  for (int retry = 0;; ++retry) {
    const std::string name = volumeOfPartition(diskNumber, partitionNumber);
    const char letter = name.empty() ? 0 : letterOfVolume(name);
    // Tested after the look, so the last wait is still followed by one. Without an assignment, 21
    // waits of 500 ms make about 10.5 seconds before 0 is returned.
    if (letter != 0 || retry >= kLetterRetries) return letter;
    if (!name.empty() && assign && !assigned) {
      // A failed assignment shows in the next look.
      const char free = freeLetter();
      if (free != 0) setVolumeMountPoint(std::string(1, free) + ":\\", name);
      // Set even when no letter was free or the mount failed: one attempt is made, and later
      // rounds only wait.
      assigned = true;
      continue;
    }
    fixedWaitMs(kLetterRetryMs);
  }
}

}  // namespace detail
}  // namespace platform
