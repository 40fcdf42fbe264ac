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
  // Who the stick is, so that the user can tell it from the others: what it
  // calls itself and where the system shows it (DiskDrive's probe).
  std::string vendor;         // "SanDisk"; may be empty
  std::string model;          // "Cruzer Blade"; may be empty
  std::string devicePath;     // "/dev/sdb" on Linux; empty for a file-backed stick on Windows
  std::string imagePath;      // a virtual stick's image file
  uint64_t sizeBytes = 0;
  // Who the stick is beyond what it calls itself: its serial number (may
  // be empty); a virtual stick's image file by its device and file numbers.
  std::string serial;
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;
  // 1: the system holds the stick read-only (its write-protect switch); a
  // job on it is refused before anything is written.
  uint8_t writeProtected = 0;
  // 1: the stick already carries a boot area of ours (disk/made_stick.h);
  // 0 where none was found or the lister could not read the stick.
  uint8_t made = 0;
};

// Whether a stick whose first partition starts there and holds that file
// system ("NTFS") is offered the lossless make.
bool losslessPossible(uint64_t firstStart, const std::string& fileSystem);

// Bit N set for every physical disk 0..19 that can be opened; returns the count.
int presentDriveMask(uint32_t* mask);

// Fills at most capacity records with the removable USB sticks; returns how many.
int listUsbDevices(UsbDeviceRecord* table, int capacity);

// Who the disk is (diskNumber, size and the identity fields), whatever it
// is, for a job's log; false when it cannot be opened.
bool describeDisk(int diskNumber, UsbDeviceRecord& out);
