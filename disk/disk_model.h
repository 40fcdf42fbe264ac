#pragma once
// What a probe learns about one physical disk: its number, size and bus, the
// partitions its table lists with the volumes mounted on them, and the MBR
// signature a table write gives it. The probe (disk_probe.h) fills it; the
// operations that change the disk keep it current (the table writer lists
// what it wrote, the volume holds mark the volumes they hold).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/partition_entry.h"

struct DiskModel {
  int32_t diskNumber = -1;  // -1 until the first probe
  uint64_t diskSize = 0;
  int32_t busType = 0;
  // What the disk calls itself and where it lives (platform::DeviceDescriptor).
  std::string vendor;
  std::string modelName;
  std::string devicePath;
  std::string imagePath;
  // Who the stick is: its serial number, a virtual stick's image file.
  std::string serial;
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;
  bool writeProtected = false;  // the system holds the disk read-only
  int32_t partitionCount = 0;  // partitions the probe counted
  uint8_t noPartitions = 0;    // 1: the disk holds no partition
  std::vector<PartitionEntry> entries;
  uint32_t mbrSignature = 0;

  // The entries the table lists: the first partitionCount, as far as there are.
  size_t listedCount() const;
  // The first listed entry of that number; null when there is none.
  PartitionEntry* listedEntry(int partitionNumber);
  // A copy of it; an all-zero record when there is none.
  PartitionEntry entryByNumber(int partitionNumber) const;
  std::vector<PartitionEntry> copyEntries() const;

  // The signature a wiped disk gets: four draws, each byte in 0..254.
  static uint32_t drawSignature();
};
