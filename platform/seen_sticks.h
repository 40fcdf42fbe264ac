#pragma once
// The sticks as a process without disk rights sees them: the window on Linux,
// which runs as the user and lists the sticks at start without asking for a
// password. Everything here comes from what the user may read: the system's
// device list (sysfs), the device database (udev) or blkid's cache, a
// virtual stick's image file, and the notices root posts of the virtual
// sticks it attached. It only describes: nothing here makes a stick
// writable, and the engine that writes checks the stick again by itself.
// Linux only; the window on Windows runs with the rights and lists through
// the engine.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SeenPartition {
  int number = 0;           // 1 for the first partition of the table
  uint64_t startOffset = 0;
  uint64_t length = 0;
  std::string fileSystem;   // "NTFS", "FAT32", "FAT", "exFAT"; empty when unknown or none to mount
  std::string label;        // UTF-8
};

struct SeenStick {
  int diskNumber = -1;      // as this process numbers its disks
  std::string devicePath;   // "/dev/sdb", "/dev/loop3"
  std::string vendor;
  std::string model;
  uint64_t sizeBytes = 0;
  bool virtualStick = false;
  std::string imagePath;    // virtual sticks
  // Who the stick is (platform::DeviceDescriptor): the USB serial number; a
  // virtual stick's image file by its device and file numbers.
  std::string serial;
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;
  uint32_t attachedBy = 0;  // virtual sticks: the process that attached it
  bool writeProtected = false;  // the system holds it read-only
  std::vector<SeenPartition> partitions;  // by number; what could be read
};

// USB removable drives with a medium in, then the virtual sticks of live
// runs, by disk number.
std::vector<SeenStick> seenSticks();

}  // namespace platform
