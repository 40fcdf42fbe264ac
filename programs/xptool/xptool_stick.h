#pragma once
// What the formatting tool does to a stick, through the disk engine.
#include <string>

#include "programs/xptool/xptool_args.h"

// Disk 0 (the system's first disk) and every disk that is neither a USB
// removable drive nor a virtual stick are refused before anything is opened
// for writing. False with the reason in error.
bool checkTargetDisk(int diskNumber, std::string& error);

// One FAT32 partition from behind the boot area to the end of the disk, and
// the archive's members in the boot area. summary tells what was made.
bool makeStick(const XpToolRequest& request, std::string& summary, std::string& error);

// One NTFS partition from 1 MiB to the end of the disk.
bool resetStick(const XpToolRequest& request, std::string& error);
