#pragma once
// The text of one stick's entry in the window's list, in plain C++ for the
// command line (the same formats as the window's).
#include <cstdint>
#include <string>

#include "disk/usb_device_record.h"

// Shown as the only entry when no stick is found.
extern const char kNoStickText[];

// Said in place of a listing when the program may not open disks at all
// (platform::hasDiskRights), where no stick could ever be found.
extern const char kNoRightsText[];

// "E:\(hd1) 可移动磁盘 (14.65GB)" or, with a label, "E:\(hd1) DATA (14.65GB)".
// The size has two decimals and a full stop whatever the locale. Without
// the letter ("(hd1) 可移动磁盘 (14.65GB)") where the letter is none the
// user knows the stick by.
std::string stickEntryText(const UsbDeviceRecord& record, bool withLetter = true);

// "14.32 GiB": bytes in units of 2^30 with two decimals, whatever the locale.
std::string sizeText(uint64_t bytes);

// Who a stick is, in one line for the listing and the job log:
// "disk 1, /dev/sdb, SanDisk Cruzer Blade, 14.32 GiB"; a virtual stick
// adds "image FILE" after its device.
std::string stickIdentityLine(const UsbDeviceRecord& record);
