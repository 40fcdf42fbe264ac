#pragma once
// One removable USB stick as the window lists it and the user picks it.
#include <cstdint>
#include <string>

struct UsbDeviceRecord {
  char letter = '?';          // first partition's letter, '?' when none
  int32_t diskNumber = -1;
  std::string label;          // UTF-8; empty for '?' records
  std::string fileSystem;     // "RAW" for '?' records
  double sizeGb = 0.0;        // bytes / 2^30
  uint8_t losslessOk = 0;
};

// Bit N set for every physical disk 0..19 that can be opened; returns the count.
int presentDriveMask(uint32_t* mask);

// Fills at most capacity records with the removable USB sticks; returns how many.
int listUsbDevices(UsbDeviceRecord* table, int capacity);
