#pragma once
// One partition of a disk with the volume the system knows on it; also one record of a
// desired layout handed to the partition table writer, where only type,
// active, startOffset, length and partitionNumber are read.
#include <cstdint>
#include <string>

struct PartitionEntry {
  std::string label;        // volume label, UTF-8
  std::string fileSystem;   // "NTFS", "FAT32", ...; planned file system in a desired layout
  std::string volumePath;   // "\\?\Volume{...}" without trailing backslash; empty when unmatched
  int64_t length = 0;
  int32_t partitionNumber = 0;
  uint8_t active = 0;
  uint8_t type = 0;
  int64_t startOffset = 0;
};
