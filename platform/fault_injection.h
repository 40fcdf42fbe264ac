#pragma once
// Faults a test can switch on to see the engine's failure paths on real disks.

namespace platform {

enum class Fault {
  RefuseSetLayout,     // DiskHandle::setLayout fails
  RefuseCreateDisk,    // DiskHandle::createDisk fails
  RefuseShrinkCommit,  // VolumeHandle::shrinkCommit fails
};

void setFault(Fault fault, bool on);
bool faultActive(Fault fault);

}  // namespace platform
