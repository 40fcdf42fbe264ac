#pragma once
// Dresses the stick's volume at a drive letter after a job ended: the label,
// the drive icon named by autorun.inf, and the GHO folder with its own icon.
// Best effort: nothing is reported, a failed step only skips what follows it.

constexpr char kVolumeLabel[] = "VostrelU盘";

void decorateVolume(char16_t driveLetter);
