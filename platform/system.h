#pragma once
// Facts about the running system.

namespace platform {

// GetVersion reports 5.1. Elsewhere than on Windows this is false unless a
// test or a Linux-only switch asks for the XP path.
bool isWindowsXp();
void setWindowsXpOverride(bool on);

void sleepMs(unsigned milliseconds);

}  // namespace platform
