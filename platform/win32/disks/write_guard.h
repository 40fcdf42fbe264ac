#pragma once
// Whether a physical disk may be opened for writing, decided from what the
// backend read about it: plain facts in, a verdict out, so that the rule is
// the same for every caller and can be checked without a disk.
#include <string>

namespace platform {
namespace detail {

struct DiskFacts {
  bool virtualStick = false;     // attached by this process
  bool descriptorRead = false;   // IOCTL_STORAGE_QUERY_PROPERTY answered
  int busType = 0;
  bool removableMedia = false;
  bool volumesRead = false;      // the disks of the Windows and boot volumes are known
  bool holdsWindowsVolume = false;
  bool holdsBootVolume = false;
  // The device's own name for itself (descriptor_text.h); not weighed.
  std::string vendor;
  std::string model;
  std::string serial;
};

// True when the disk may be written; otherwise false with the reason.
// Anything the backend could not find out counts against writing.
bool mayWriteDisk(const DiskFacts& facts, std::string* reason);

}  // namespace detail
}  // namespace platform
