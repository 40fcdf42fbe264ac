/*
 * Looks through the listed disks for a writable one that is not virtual, and names the engine
 * helper's path.
 */
#include "platform/engine_channel.h"
#include "platform/files.h"
#include "platform/linux/disks/disk_registry.h"

namespace platform {

bool usbStickPresent() {
  for (const detail::DiskInfo& d : detail::listDisks())
    if (!d.virtualStick && d.writable()) return true;
  return false;
}

std::string engineHelperPath() { return executableDirectory() + "vostrel-engine-helper"; }

}  // namespace platform
