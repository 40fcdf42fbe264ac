#pragma once
// Who may write a disk now. Every write of the layer (a handle opened for
// writing, a file route, a held volume, a tool on a partition) goes under a
// claim on the disk; a job holds its stick under an exclusive one.
//
// Between processes a claim is an advisory lock (flock) on the stick's image
// file or on the whole-disk node, so a second program's job is refused; a
// job's hold adds an exclusive open of the whole-disk device, which the
// kernel refuses while a partition of it is mounted and which keeps others
// from mounting one meanwhile. Within the process, while a job holds a disk
// only that job's thread may claim it.
#include <cstdint>
#include <memory>

#include "platform/linux/disks/disk_registry.h"

namespace platform {
namespace detail {

// Released when the last copy goes.
using DiskClaim = std::shared_ptr<void>;

// Null, with lastError() saying why, while the disk is another job's.
DiskClaim claimDiskUse(const DiskInfo& disk);

// The job's hold: our own routes on the disk are finished, what others have
// mounted of it is unmounted, and the disk is opened exclusively. Null, with
// lastError() saying why, when another job holds it or it cannot be freed;
// nothing on the disk has been written then.
DiskClaim claimDiskForJob(const DiskInfo& disk);

// The same hold for a repair nobody asked for: nothing of the disk is
// unmounted, a disk anything else uses is refused as it is.
DiskClaim claimUnusedDisk(const DiskInfo& disk);

// Whether a job of this process holds the disk.
bool heldByJob(uint64_t diskInstance);

// Whether the disk the job of the calling thread holds, or held last, is
// gone from the system (platform/stick_hold.h heldStickRemoved).
bool jobStickGone(unsigned graceMs);

// Whether the disk is gone from the system now: its device node in sysfs is
// not there (a virtual stick: its loop device no longer shows its image), or
// the kernel took the device offline.
bool diskGone(const DiskInfo& disk);

}  // namespace detail
}  // namespace platform
