#pragma once
// The drive letter Windows gives the volume on one partition of a disk: the
// files of the partition and its format tool reach the volume through it.
#include <string>

namespace platform {
namespace detail {

// The name of the volume on that disk and partition (numbered as the disk's
// table numbers it), "\\?\Volume{...}\"; empty when it has none.
std::string volumeOfPartition(int diskNumber, int partitionNumber);

// The letter of that volume; 0 when the partition has no volume or the volume
// no letter.
char letterOfPartition(int diskNumber, int partitionNumber);

// The same, looked for every 500 ms, at most 21 times: a new partition's
// volume gets its letter a moment after the table. With `assign`, a volume
// that came without a letter is given the first free one.
char waitForPartitionLetter(int diskNumber, int partitionNumber, bool assign);

}  // namespace detail
}  // namespace platform
