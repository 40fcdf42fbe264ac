#include "disk/disk_drive.h"

#include <cstdlib>
#include <ctime>

#include "platform/disk_handle.h"
#include "platform/process.h"
#include "platform/system.h"

DiskDrive::DiskDrive() {
  // The signature a wiped disk gets: four draws, each byte in 0..254.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint32_t signature = 0;
  for (int shift = 24; shift >= 0; shift -= 8)
    signature += static_cast<uint32_t>(std::rand() % 255) << shift;
  mbrSignature_ = signature;
}

// The format job waits for its watcher as it goes.
DiskDrive::~DiskDrive() = default;

bool DiskDrive::startFormat(char letter, bool fat32) { return formatJob_.start(letter, fat32); }

bool DiskDrive::formatFinished() const { return formatJob_.finished(); }
