#include "platform/win32/disks/write_guard.h"

#include "platform/disk_handle.h"

namespace platform {
namespace detail {

bool mayWriteDisk(const DiskFacts& f, std::string* reason) {
  auto refuse = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  // Checked first and for every kind of disk: a virtual disk can hold the
  // system too (Windows boots from VHDs).
  if (!f.volumesRead) return refuse("the disks of the Windows and boot volumes are unknown");
  if (f.holdsWindowsVolume) return refuse("it holds the Windows volume");
  if (f.holdsBootVolume) return refuse("it holds the boot volume");
  if (f.virtualStick) return true;
  if (!f.descriptorRead) return refuse("its bus type cannot be read");
  if (f.busType != kBusTypeUsb) return refuse("it is not on the USB bus");
  if (!f.removableMedia) return refuse("it is not a removable drive");
  return true;
}

}  // namespace detail
}  // namespace platform
