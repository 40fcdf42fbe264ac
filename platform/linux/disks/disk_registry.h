#pragma once
// The process's physical drives: whole-disk block devices from sysfs plus the
// virtual sticks this process attached. Numbers are handed out once per
// device and stay with it while it is present; a number becomes free again
// only when its device is gone. The system disk is numbered like any other
// disk but is never writable.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_stick.h"

namespace platform {
namespace detail {

struct DiskInfo {
  int number = -1;
  uint64_t instance = 0;    // never reused within the process
  std::string sysName;      // "vda", "sdb", "loop3"
  std::string devicePath;   // "/dev/sdb"
  dev_t rdev = 0;
  bool virtualStick = false;
  std::string imagePath;    // virtual sticks only: the name the kernel shows, never opened
  // A virtual stick this process attached: the image file it holds open
  // (valid while the stick is attached) and that file's identity.
  int imageFd = -1;
  dev_t imageDev = 0;
  ino_t imageIno = 0;
  int busType = 0;          // STORAGE_BUS_TYPE
  bool removable = false;
  std::string vendor;       // identity_text.h; empty when the device names none
  std::string model;
  std::string serial;       // the USB device's serial number; empty when none

  // USB removable drives and virtual sticks; nothing else is ever written.
  bool writable() const;
  // The kernel holds the device read-only (sysfs "ro": a write-protect
  // switch, a read-only loop device), read when asked.
  bool readOnly() const;
};

// Rescans sysfs and returns every present disk, by number.
std::vector<DiskInfo> listDisks();
bool findDisk(int number, DiskInfo& out);
bool findDiskByInstance(uint64_t instance, DiskInfo& out);

// Opens the image once by its name (the caller's own choice of file) and
// attaches what it opened.
int attachStick(const std::string& imagePath, const StickIdentity& shownAs);
// Attaches the regular file open on descriptor (read-write, or read-only for
// a stick that is only read); no name is looked up. givenName only words
// failures.
int attachStickFile(int descriptor, const StickIdentity& shownAs, const std::string& givenName);
// Without a rescan: the registry's own record of the sticks attached now.
bool isAttachedStick(const std::string& sysName);
// True when another live run of this program attached that loop device over
// that image, by the record in its run directory (only root can write it).
// Runs of the program settle who writes a stick by its lock; such a loop
// device is not a foreign user of the stick.
bool attachedByLiveRun(dev_t rdev, const std::string& image);
std::vector<std::string> attachedStickNames();
// A sysfs device path below a USB controller.
bool isUsbDevicePath(const std::string& sysPath);
bool detachStick(int number);
void detachAllSticks();

// The numbering for programs this process starts (disk_handover.h):
std::string diskNumbersForChild();

// Maker and model of the whole disk whose sysfs folder is sysDir
// ("/sys/block/sdb"): the device's vendor and model files (SCSI inquiry,
// which USB sticks answer through usb-storage and uas), the name of an MMC
// card as its model.
void readSysfsIdentity(const std::string& sysDir, std::string& vendor, std::string& model);

// The kernel's block device for the partition at this place of the disk, when
// the kernel made one (sdb1 on a desktop kernel); empty otherwise.
std::string kernelPartitionNode(const DiskInfo& disk, uint64_t startOffset, uint64_t length);

}  // namespace detail
}  // namespace platform
