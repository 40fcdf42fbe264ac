#pragma once
// Whether the NTFS volume in a partition is whole enough to be kept as the
// user's data: its boot sector and a backup at the volume's end agree, the
// first file records of $MFT and their mirror agree, and $Volume is not
// marked dirty. A format or a resize cut short leaves one of these wrong.
#include <cstdint>
#include <string>

// True when the volume is whole. False with WHY (the user's words) when it is
// not, or when it cannot be read (WHY then says so too).
bool ntfsVolumeWhole(int diskNumber, uint64_t partitionStart, uint64_t partitionLength, std::string& why);
