#pragma once
// Helpers of the boot tests: packages built with vostrel-pack, the pattern
// member of serial_member.asm, sectors of an image read back, and QEMU boots
// through tests/support/qemu_boot.sh.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/layout_plan.h"

namespace boottest {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

struct PackMember {
  std::string name;
  std::string path;
  bool boot = false;
  bool extended = false;
};

// vostrel-pack create OUT ...; empty on success, else the tool's output.
std::string buildPackage(const std::string& out, const std::vector<PackMember>& members);

// The test member padded with its pattern to `size` bytes (a multiple of 4).
bool writePatternMember(const std::string& path, uint32_t size);
// The line it prints when it finds itself whole.
std::string intactLine(uint32_t size);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
std::vector<uint8_t> readSectors(const std::string& imagePath, uint64_t sector, uint32_t count);
bool writeSectors(const std::string& imagePath, uint64_t sector, const std::vector<uint8_t>& bytes);

// sfdisk --dump of an image or device.
std::string sfdiskDump(const std::string& path);
// The partition lines of an sfdisk dump, in order.
std::vector<std::string> partitionLines(const std::string& dump);
// A partition as the probe would list it.
PartitionEntry partitionEntry(int number, uint64_t start, uint64_t length, uint8_t type);

struct BootResult {
  bool seen = false;
  std::string output;  // the runner's complaint and the serial log when not seen
};
// firmware: "bios" (SeaBIOS) or "uefi" (OVMF); see tests/support/qemu_boot.sh.
BootResult bootInQemu(const std::string& imagePath, const std::string& expect,
                      uint64_t offset = 0, const std::string& firmware = "bios",
                      int timeoutSeconds = 90);

// One entry of the file table as read back from an image.
struct TableEntry {
  uint8_t flags = 0;
  uint32_t firstSector = 0;
  uint32_t size = 0;
  std::string name;
};
std::vector<TableEntry> readFileTable(const std::string& imagePath);

// A plan of these partitions (each kept as given) with the boot area at
// [areaStart, areaStart + room).
inline LayoutPlan planOf(const std::vector<PartitionEntry>& table, uint64_t areaStart = 0, uint64_t room = 0) {
  LayoutPlan plan;
  for (const PartitionEntry& e : table) plan.table.push_back(keptPartition(e));
  plan.bootAreaStart = areaStart;
  plan.bootAreaRoom = room;
  return plan;
}

}  // namespace boottest
