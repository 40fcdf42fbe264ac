#pragma once
// The disk numbering handed to programs this process starts. The XP
// formatting tool gets its disk as "(hdN)" and must mean the same disk by the
// same number as we do, so the numbering travels to it in one environment
// variable, one line per disk:
//   <number> \t disk  \t <system name> \t <device id>
//   <number> \t stick \t <device path> \t <device id> \t <image path>
// A child takes over the numbers and the virtual sticks (without owning
// them). Anyone can set the variable: the backend checks each stick against
// the machine, and against the record a live ancestor kept of attaching it,
// before it takes one over; the text alone never makes a disk writable.
#include <string>
#include <vector>

namespace platform {

constexpr char kDiskNumbersVariable[] = "VOSTREL_DISK_NUMBERS";

struct HandedDisk {
  int number = -1;
  bool virtualStick = false;
  std::string name;       // a disk: the system's name ("sdb"); a stick: its device path
  std::string deviceId;   // the system's id of the device ("8:16")
  std::string imagePath;  // sticks only
};

// "VOSTREL_DISK_NUMBERS=..." for a child's environment. A stick whose image
// path holds a tab or a line break is left out: the text cannot carry it.
std::string diskNumbersEntry(const std::vector<HandedDisk>& disks);

// Whether an environment entry ("NAME=value") is the hand-over, so that a
// child gets ours in place of the one we were given.
bool isDiskNumbersEntry(const char* entry);

// The disks in the variable's value. Lines that are not well formed, or give
// a number outside the disks looked at or no device id, are dropped.
std::vector<HandedDisk> parseDiskNumbers(const std::string& text);

// The record a process keeps in its private run directory of a virtual stick
// it attached: its file name for the stick's device, and its text for the
// process (its start time, which tells it from a later process of the same
// id) and the image. A child compares a record with the text it expects.
std::string stickRecordName(const std::string& deviceId);
std::string stickRecordText(unsigned long long processStart, const std::string& imagePath);

}  // namespace platform
