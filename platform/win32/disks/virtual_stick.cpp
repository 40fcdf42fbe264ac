#include "platform/virtual_stick.h"

#include "platform/win32/disks/disk_registry.h"

namespace platform {

int attachVirtualStick(const std::string& imagePath, const StickIdentity& shownAs) {
  return detail::attachStick(imagePath, shownAs);
}
bool detachVirtualStick(int diskNumber) { return detail::detachStick(diskNumber); }
void detachAllVirtualSticks() { detail::detachAllSticks(); }

// Device changes come as WM_DEVICECHANGE on Windows, not as kernel events.
bool mayBeStickDevice(const std::string&, const std::string&) { return false; }

std::vector<std::string> virtualStickDeviceNames() { return detail::attachedStickNames(); }

}  // namespace platform
