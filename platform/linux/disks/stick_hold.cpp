#include "platform/stick_hold.h"

#include "platform/error.h"
#include "platform/linux/disks/disk_claims.h"
#include "platform/linux/disks/disk_registry.h"

namespace platform {

StickHold::StickHold() = default;
StickHold::~StickHold() = default;
StickHold::StickHold(StickHold&&) noexcept = default;
StickHold& StickHold::operator=(StickHold&&) noexcept = default;

StickHold StickHold::acquire(int diskNumber) {
  StickHold hold;
  detail::DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return hold;
  if (!disk.writable()) {
    setLastError("disk " + std::to_string(diskNumber) + " (" + disk.devicePath +
                 ") is not a USB removable drive or a virtual stick: refusing to hold it for a job");
    return hold;
  }
  if (disk.readOnly()) {
    setLastError("disk " + std::to_string(diskNumber) + " (" + disk.devicePath +
                     ") is write-protected: the system holds it read-only",
                 FailureKind::WriteProtected);
    return hold;
  }
  hold.claim_ = detail::claimDiskForJob(disk);
  return hold;
}

bool StickHold::isHeld() const { return claim_ != nullptr; }

void StickHold::release() { claim_.reset(); }

bool heldStickRemoved(unsigned graceMs) { return detail::jobStickGone(graceMs); }

}  // namespace platform
