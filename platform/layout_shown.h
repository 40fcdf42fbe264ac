#pragma once
// After a partition table write: until the system shows the partitions as
// written, a partition's volume may still be the old one or none.
#include <cstdint>
#include <vector>

namespace platform {

// Where a partition lies, in bytes.
struct PartitionSpan {
  uint64_t startOffset = 0;
  uint64_t length = 0;
};

// Returns once the system shows the disk's partitions as the table just
// written lists them. On Linux no wait at all where the layer reaches the
// partitions through devices of its own, which it makes from the table when
// they are used (a virtual stick, a stick a job holds, a disk the kernel
// makes no partition nodes for); else until the kernel's partition nodes of
// the disk have the written places and lengths, for at most 11.5 s. On
// Windows the system's pause of 1000 ms. False when the bound passed first;
// the caller's own looks then find what is there.
bool waitUntilPartitionsShown(int diskNumber, const std::vector<PartitionSpan>& written);

}  // namespace platform
