#pragma once
// What other programs do with a stick: every block device that shows it (the
// disk, its kernel partitions, loop devices over its image or over those,
// stacked to any depth), what of them is mounted, and who holds them open.
#include "platform/linux/disks/disk_registry.h"

namespace platform {
namespace detail {

// Unmounts what is mounted of the stick (this process's own routes must be
// finished before) and waits a bounded time for the programs that served
// those mounts to let go. False, with lastError() naming the mount or the
// program, when something stays mounted or open. With unmount false nothing
// is unmounted: a mount is refused as it is.
bool freeStickFromOthers(const DiskInfo& disk, bool unmount = true);

}  // namespace detail
}  // namespace platform
