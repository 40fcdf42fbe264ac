#pragma once
// Dresses the stick's volume at a drive letter after a job ended: the label,
// the drive icon named by autorun.inf, and the GHO folder with its own icon.
// Best effort: nothing is reported, a failed step only skips what follows it.

constexpr char kVolumeLabel[] = "VostrelU盘";

void decorateVolume(char16_t driveLetter);

// The same for the volume at driveLetter, only while it is a volume of that
// disk other than its UEFI boot partition: the letter a job was aimed at may
// have moved to the boot partition, or to no volume of the stick at all.
bool letterIsDataVolume(int diskNumber, char16_t driveLetter);
void decorateDataVolume(int diskNumber, char16_t driveLetter);

// The letter of the stick's data volume as the disk is now: its first
// partition with a letter that is not the UEFI boot partition (0 when there
// is none). A blank stick has no letter before a make; its made volume has.
char16_t stickDataVolumeLetter(int diskNumber);
void decorateStickDataVolume(int diskNumber);
