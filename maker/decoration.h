#pragma once
// Dresses the stick's data partition after a job ended: the volume's label,
// the drive icon named by autorun.inf, and the GHO folder with its own icon.
// Best effort: nothing is reported, a failed step only skips what follows it.
namespace platform {
class PartitionFiles;
}

constexpr char kVolumeLabel[] = "VostrelU盘";

// Dresses the volume whose files are open.
void decorateVolume(platform::PartitionFiles& volume);

// Whether partition n of the disk, as it is now, is a data partition: listed,
// and not the UEFI boot partition, which while a make is unfinished may be
// the stick's only partition and hold number 1.
bool isDataPartition(int diskNumber, int partitionNumber);
// Dresses partition n of the disk, only while it is a data partition whose
// file system can be reached.
void decorateDataPartition(int diskNumber, int partitionNumber);
