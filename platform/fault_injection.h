#pragma once
// Faults a test can switch on to see the engine's failure paths on real disks.
#include <string>

namespace platform {

enum class Fault {
  RefuseSetLayout,     // DiskHandle::setLayout fails
  RefuseCreateDisk,    // DiskHandle::createDisk fails
  RefuseShrinkCommit,  // VolumeHandle::shrinkCommit fails
  FailDiskFlush,       // DiskHandle::flush fails
  FailReadOnlyOpen,    // ReadOnlyFile::open fails
  SkipShrinkSafeguard, // the NTFS shrink runs without keeping what it changes (proves the crash tests can fail)
};

void setFault(Fault fault, bool on);
// The fault strikes once, after `passes` calls went through unharmed, and is
// off again afterwards: a step failing in the middle of a procedure whose
// clean-up makes the same call.
void setFaultOnce(Fault fault, int passes);
bool faultActive(Fault fault);

// Moments at which a test can have the process die at once, without any
// clean-up, as a kill -9, a closed terminal or a pulled plug would end it.
enum class CrashPoint {
  TableWritten,   // a partition table (sector 0) was written and flushed
  VolumeResized,  // a file system was shrunk and its journal cleared; its partition is not cut yet
};

// The process dies when the point is reached for the (passes + 1)-th time.
void armCrash(CrashPoint point, int passes);
// "table-written:N" or "volume-resized:N" (N passes first); false when the
// text names no crash point.
bool armCrash(const std::string& point);
void crashPoint(CrashPoint point);

}  // namespace platform
