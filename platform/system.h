#pragma once
// Facts about the running system.
#include <cstdint>

namespace platform {

// GetVersion reports 5.1. Elsewhere than on Windows this is false unless a
// test or a Linux-only switch asks for the XP path.
bool isWindowsXp();
void setWindowsXpOverride(bool on);

// True where the system itself gives volumes their drive letters (Windows).
// Elsewhere the layer invents letters for its own use; they are no name a
// user knows the stick by.
bool systemHasDriveLetters();

void sleepMs(unsigned milliseconds);

// The fixed waits a make or reset still sleeps: between looks for a late
// partition or drive letter, and on Windows the system's pauses after a
// table write and after the format tool ended. They sleep like sleepMs and
// add what they actually slept to a process-wide tally, so that a
// measurement can tell them from the work.
void fixedWaitMs(unsigned milliseconds);

struct FixedWaits {
  uint64_t count = 0;
  uint64_t microseconds = 0;
};
// The tally since the process started.
FixedWaits fixedWaitsSoFar();

}  // namespace platform
