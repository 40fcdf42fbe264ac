#pragma once
// A disk's partition table as a list of records, the form the table code
// reads and writes and the system's drive-layout calls take.
#include <cstdint>
#include <vector>

namespace drivelayout {

enum class PartitionStyle { Mbr = 0, Gpt = 1, Raw = 2 };

// One record of DRIVE_LAYOUT_INFORMATION_EX. For MBR disks the records come as
// Windows gives them: four per table (primary table, then each extended boot
// record), empty ones with type 0, container and link records with type 5 or
// 0x0F and partition number 0.
struct LayoutRecord {
  uint64_t startOffset = 0;
  uint64_t length = 0;
  int partitionNumber = 0;
  uint8_t type = 0;
  bool bootIndicator = false;
  bool rewrite = false;
};

struct DriveLayout {
  PartitionStyle style = PartitionStyle::Raw;
  uint32_t mbrSignature = 0;
  std::vector<LayoutRecord> records;
};

}  // namespace drivelayout
