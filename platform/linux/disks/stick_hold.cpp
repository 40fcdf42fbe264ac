/*
 * Looks a disk number up in the registry, turns away disks that may not be written, and wraps the
 * resulting claim in a movable StickHold. Both acquire functions return a hold even on failure,
 * its claim then being null, so callers must ask isHeld() before relying on it.
 */
#include "platform/stick_hold.h"

#include "platform/error.h"
#include "platform/linux/disks/disk_claims.h"
#include "platform/linux/disks/disk_registry.h"

namespace platform {

StickHold::StickHold() = default;
StickHold::~StickHold() = default;
StickHold::StickHold(StickHold&&) noexcept = default;
StickHold& StickHold::operator=(StickHold&&) noexcept = default;

namespace {

detail::DiskClaim claimFor(int diskNumber, bool freeFromOthers) {
  detail::DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return nullptr;
  // Being writable at all is checked before write protection, so only a disk that passes the first
  // test can be reported as WriteProtected. Neither refusal reaches the claim functions.
  if (!disk.writable()) {
    setLastError("disk " + std::to_string(diskNumber) + " (" + disk.devicePath +
                 ") is not a USB removable drive or a virtual stick: refusing to hold it for a job");
    return nullptr;
  }
  if (disk.readOnly()) {
    setLastError("disk " + std::to_string(diskNumber) + " (" + disk.devicePath +
                     ") is write-protected: the system holds it read-only",
                 FailureKind::WriteProtected);
    return nullptr;
  }
  return freeFromOthers ? detail::claimDiskForJob(disk) : detail::claimUnusedDisk(disk);
}

}  // namespace

StickHold StickHold::acquire(int diskNumber) {
  StickHold hold;
  hold.claim_ = claimFor(diskNumber, true);
  return hold;
}

StickHold StickHold::acquireIfUnused(int diskNumber) {
  StickHold hold;
  hold.claim_ = claimFor(diskNumber, false);
  return hold;
}

bool StickHold::isHeld() const { return claim_ != nullptr; }

void StickHold::release() { claim_.reset(); }

bool heldStickRemoved(unsigned graceMs) { return detail::jobStickGone(graceMs); }

}  // namespace platform
