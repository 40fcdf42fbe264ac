/*
 * Passes virtual stick requests on to the disk registry and adds the arrival announcement after a
 * successful attach. Numbers from 0 up are disks; a negative one means failure, is returned
 * unchanged and announces nothing.
 */
#include "platform/virtual_stick.h"

#include "platform/linux/disks/disk_events.h"
#include "platform/linux/disks/disk_registry.h"

namespace platform {

int attachVirtualStick(const std::string& imagePath, const StickIdentity& shownAs) {
  int number = detail::attachStick(imagePath, shownAs);
  if (number >= 0) detail::announceDiskArrived();  // its volumes get letters
  return number;
}

int attachVirtualStickFile(int descriptor, const StickIdentity& shownAs) {
  int number = detail::attachStickFile(descriptor, shownAs, std::string());
  if (number >= 0) detail::announceDiskArrived();
  return number;
}

bool detachVirtualStick(int diskNumber) { return detail::detachStick(diskNumber); }

void detachAllVirtualSticks() { detail::detachAllSticks(); }

bool mayBeStickDevice(const std::string& kernelName, const std::string& sysfsPath) {
  // Either test is enough: the sysfs path for USB devices, the registry for attached sticks.
  return detail::isUsbDevicePath(sysfsPath) || detail::isAttachedStick(kernelName);
}

std::vector<std::string> virtualStickDeviceNames() { return detail::attachedStickNames(); }

}  // namespace platform
