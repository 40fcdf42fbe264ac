// The partitions of a table just written: the system's own pause.
#include "platform/layout_shown.h"
#include "platform/system.h"

namespace platform {

namespace {

// What Windows needs after IOCTL_DISK_SET_DRIVE_LAYOUT_EX before the new
// partitions have their volumes; the caller's looks wait for a late one.
constexpr unsigned kSleepAfterLayoutMs = 1000;

}  // namespace

bool waitUntilPartitionsShown(int, const std::vector<PartitionSpan>&) {
  fixedWaitMs(kSleepAfterLayoutMs);
  return true;
}

}  // namespace platform
