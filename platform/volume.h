#pragma once
// Volumes of the machine, standing in for FindFirstVolume/FindNextVolume, the
// volume control codes, mount points and drive letters.
//
// A volume name looks like "\\?\Volume{...}\" (with the trailing backslash, as
// FindNextVolumeW gives it); a volume path is the same without the backslash.
// Drive letters form one process-wide table C..Z: a recognised volume on a USB
// removable drive or virtual stick gets the next free letter the way Windows
// mounts removable media, and setVolumeMountPoint assigns one by hand.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> listVolumeNames();

struct VolumeInformation {
  std::string label;       // UTF-8
  std::string fileSystem;  // "NTFS", "FAT32", "exFAT", ...
};
bool getVolumeInformation(const std::string& volumeName, VolumeInformation& out);

// First mount path of the volume ("E:\"), empty when it has none.
std::string volumeMountPath(const std::string& volumeName);

// mountPoint "E:\", volumeName with the trailing backslash.
bool setVolumeMountPoint(const std::string& mountPoint, const std::string& volumeName);

enum DriveType : int {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
};
// root: "E:", "E:\" or "E:/".
int driveType(const std::string& root);

bool setVolumeLabel(const std::string& root, const std::string& labelUtf8);

struct VolumeDeviceNumber {
  int diskNumber = -1;
  int partitionNumber = 0;
};

struct NtfsVolumeData {
  uint64_t totalClusters = 0;
  uint32_t bytesPerSector = 0;
  uint32_t bytesPerCluster = 0;
};

struct VolumeExtent {
  uint64_t offset = 0;  // bytes from the volume's start
  uint64_t length = 0;
};

class VolumeHandle {
 public:
  VolumeHandle();
  ~VolumeHandle();
  VolumeHandle(VolumeHandle&&) noexcept;
  VolumeHandle& operator=(VolumeHandle&&) noexcept;
  VolumeHandle(const VolumeHandle&) = delete;
  VolumeHandle& operator=(const VolumeHandle&) = delete;

  static VolumeHandle open(const std::string& volumePath);
  bool isOpen() const;
  void close();

  bool deviceNumber(VolumeDeviceNumber& out);  // IOCTL_STORAGE_GET_DEVICE_NUMBER
  bool lock();                                 // FSCTL_LOCK_VOLUME
  bool unlock();                               // FSCTL_UNLOCK_VOLUME
  bool dismount();                             // FSCTL_DISMOUNT_VOLUME
  bool updateProperties();                     // IOCTL_DISK_UPDATE_PROPERTIES

  bool ntfsVolumeData(NtfsVolumeData& out);    // FSCTL_GET_NTFS_VOLUME_DATA
  // FSCTL_GET_VOLUME_BITMAP from cluster 0: one bit per cluster, bit k of byte
  // i for cluster 8i+k, exactly totalClusters bits (any padding cleared).
  bool volumeBitmap(std::vector<uint8_t>& bits);
  bool shrinkPrepare(uint64_t newSectorCount);  // FSCTL_SHRINK_VOLUME, prepare
  bool shrinkCommit();                          // FSCTL_SHRINK_VOLUME, commit
  // After shrinkPrepare: the byte ranges of the volume (offsets from its
  // start) that shrinkCommit may change, so that their old contents can be
  // kept on the disk before it runs. Empty where the file system keeps the
  // shrink whole across a crash itself (Windows: NTFS logs
  // FSCTL_SHRINK_VOLUME); on Linux ntfsresize does not, and the ranges are
  // learned from the same shrink run on a copy of the volume's metadata.
  bool shrinkFootprint(std::vector<VolumeExtent>& changed);
  bool growPartition(int partitionNumber, int64_t bytesToGrow);  // IOCTL_DISK_GROW_PARTITION

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
