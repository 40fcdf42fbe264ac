#pragma once
// The process's physical drives on Windows: the system's \\.\PhysicalDriveN
// and the virtual sticks this process attached. A VHD or VHDX attached
// through the virtual disk API keeps the number Windows gives it; an image
// file without a virtual disk driver (a raw image, or any image under wine)
// becomes a file-backed stick on the lowest number no physical drive has,
// and the backend addresses the file as a disk itself.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/virtual_stick.h"
#include "platform/win32/disks/write_guard.h"

namespace platform {
namespace detail {

struct DiskInfo {
  int number = -1;
  bool virtualStick = false;
  bool fileBacked = false;  // the image file is the disk
  std::string imagePath;    // virtual sticks only
  std::wstring openPath;    // what CreateFileW opens: \\.\PhysicalDriveN or the image
  StickIdentity shownAs;    // virtual sticks only
  // File-backed sticks: the image's size when it was attached (0: not
  // known). An image found shorter than that is a stick that went away.
  unsigned long long attachedBytes = 0;
};

bool findDisk(int number, DiskInfo& out);
std::vector<DiskInfo> listDisks();
// Facts the write guard weighs for this disk, read now.
DiskFacts readDiskFacts(const DiskInfo& disk);
// True when a volume's IOCTL_STORAGE_GET_DEVICE_NUMBER answer can be taken
// as the disk of that number: never for a file-backed stick, whose number
// Windows does not know and may give to a disk of its own.
bool systemKnowsDiskNumber(int number);

// The numbering for programs this process starts (disk_handover.h): the
// file-backed sticks, each with the handle a child inherits and this
// process's id and start, so that a child takes a stick over only from the
// live parent that attached it. Empty when there is none.
std::wstring diskNumbersEntryForChild();

int attachStick(const std::string& imagePath, const StickIdentity& shownAs);
bool detachStick(int number);
void detachAllSticks();
std::vector<std::string> attachedStickNames();

}  // namespace detail
}  // namespace platform
