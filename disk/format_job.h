#pragma once
// The system format tool run on one partition of a disk, to its end.

// Formats partition `partitionNumber` of the disk FAT32 or NTFS, quick, and
// returns once the tool ended and the volume is ready for the next step.
// False when the tool could not run or ended with a failure status:
// lastError() then gives the status and the tool's own words, of kind
// ToolFailed.
bool formatPartition(int diskNumber, int partitionNumber, bool fat32);
