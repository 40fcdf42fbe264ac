#pragma once
// The process's volumes and drive letters. A volume is a partition that
// Windows would mount (a FAT or NTFS partition type, not hidden, or a GPT
// basic data partition) on a USB removable drive or virtual stick; it is known
// by its disk and start offset, so it keeps its name and letters while its
// partition is renumbered or resized. Letters come from one table C..Z (C is
// the system's): a new volume gets the letter it had before in this process
// when that is free, else the lowest free one; setVolumeMountPoint adds more.
//
// Each volume may have a route: the host directory that stands for its root
// (an ntfs-3g mount, or a staging folder copied in with mtools for FAT). A
// route is made on first use of the partition's files (partition_files.cpp)
// and finished before anything else touches the volume's sectors.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/volumes/route.h"

namespace platform {
namespace detail {

// MBR types Windows mounts a volume on: FAT12, FAT16, FAT32, NTFS/exFAT.
// Hidden variants and everything else get no volume.
bool mountableType(uint8_t type);

struct VolumeView {
  std::string name;        // "\\?\Volume{...}\"
  uint64_t diskInstance = 0;
  int diskNumber = -1;
  int partitionNumber = 0;
  uint64_t startOffset = 0;
  uint64_t length = 0;
  std::string diskDevice;  // whole-disk device
  bool removable = false;
  std::vector<char> letters;  // in order, lowest first
};

// Finishes every route and drops every partition device (process exit).
void shutdownVolumes();
// The disk goes away: routes finished, letters released, devices dropped.
void forgetDiskVolumes(uint64_t diskInstance);
// Around a write of the disk's partition table.
void beforeLayoutChange(uint64_t diskInstance);
void afterLayoutChange(uint64_t diskInstance);

std::vector<VolumeView> volumes();
// Accepts the name with or without its trailing backslash.
bool findVolume(const std::string& nameOrPath, VolumeView& out);
bool findVolumeByLetter(char letter, VolumeView& out);
bool assignLetter(char letter, const std::string& volumeName);

// Where a tool reaches the file system: device path, and the byte range of
// that device the volume occupies (offset is non-zero only when probing
// through the whole disk).
struct VolumeDevice {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
};
// For reading only: the kernel node, else the whole disk at the offset.
// Sets up nothing.
bool probeDevice(const VolumeView& volume, VolumeDevice& out);
// A device of its own for the partition (kernel node or offset loop device),
// after finishing the route; the device's cache is fresh.
bool exclusiveDevice(const std::string& volumeName, std::string& devicePath);
// Call after a tool wrote through exclusiveDevice: pushes its writes down.
void deviceWritten(const std::string& devicePath);

// The volume on that disk and partition (numbered as the disk's table
// numbers it); false, with lastError(), when there is none.
bool findVolumeByPartition(int diskNumber, int partitionNumber, VolumeView& out);
// The route for a volume, made by `open` when there is none yet.
std::shared_ptr<Route> routeForVolume(const std::string& volumeName, RouteOpener open);
// Finish (unmount / copy in) the volume's route, if any.
bool finishRoute(const std::string& volumeName);

// Exclusive hold of a volume (FSCTL_LOCK_VOLUME). The owner token tells
// holders apart; while held no route can be made.
bool lockVolume(const std::string& volumeName, const void* owner);
bool unlockVolume(const std::string& volumeName, const void* owner);
// Lets a tool of this owner open the device exclusively while the hold lasts.
void suspendLock(const std::string& volumeName, const void* owner);
void resumeLock(const std::string& volumeName, const void* owner);

}  // namespace detail
}  // namespace platform
