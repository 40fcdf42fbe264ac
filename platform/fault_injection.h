#pragma once
// Faults a test can switch on to see the engine's failure paths on real disks.

namespace platform {

enum class Fault {
  RefuseSetLayout,     // DiskHandle::setLayout fails
  RefuseCreateDisk,    // DiskHandle::createDisk fails
  RefuseShrinkCommit,  // VolumeHandle::shrinkCommit fails
};

void setFault(Fault fault, bool on);
// The fault strikes once, after `passes` calls went through unharmed, and is
// off again afterwards: a step failing in the middle of a procedure whose
// clean-up makes the same call.
void setFaultOnce(Fault fault, int passes);
bool faultActive(Fault fault);

}  // namespace platform
