#pragma once
// The stick the user chose, as a value carried from the listing to the
// write: where the system shows it (the device path on Linux, the disk
// number on Windows) and who it was when it was listed (its size, its serial
// number, for a virtual stick its image file). Before its first write the
// engine finds the stick there again in its own listing and refuses a job
// whose stick is no longer the one chosen: another stick at that place, or
// the same place with another size, serial or image.
#include <cstdint>
#include <string>

#include "disk/usb_device_record.h"

struct StickChoice {
  std::string devicePath;   // "/dev/sdb"; empty: by diskNumber
  int32_t diskNumber = -1;  // as the system numbers its disks; -1: by devicePath
  uint64_t sizeBytes = 0;
  std::string serial;
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;

  bool empty() const { return devicePath.empty() && diskNumber < 0; }
  // "/dev/sdb" or "磁盘 2": the place, as the user was shown it.
  std::string placeText() const;
};

// The choice of a stick as a listing gives it.
StickChoice choiceOf(const UsbDeviceRecord& listed);

// Whether the stick listed now is the one chosen, place aside; else why not,
// in the user's words (empty when it is).
std::string identityChange(const StickChoice& chosen, const UsbDeviceRecord& now);

// The chosen stick in the engine's own listing now (listUsbDevices, which
// puts nothing right on the way): true with
// its record, or false with why it is refused, in the user's words.
bool findChosenStick(const StickChoice& chosen, UsbDeviceRecord* stick, std::string* why);

// The same over a listing the caller has: for a caller that lists as the
// user sees the sticks, and for tests.
bool findChosenStick(const StickChoice& chosen, const UsbDeviceRecord* listed, int count, UsbDeviceRecord* stick,
                     std::string* why);
