// The partitions of a table just written, as the kernel shows them.
#include <chrono>
#include <fstream>
#include <string>

#include "platform/layout_shown.h"
#include "platform/linux/disks/disk_claims.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/system.h"

namespace platform {

namespace {

// As long as the wait after a table write plus the looks for a late
// partition ever took; a kernel that shows the table at all does it in
// milliseconds.
constexpr unsigned kBoundMs = 1000 + 21 * 500;
constexpr unsigned kLookMs = 10;

// Whether the kernel makes partition nodes for the disk at all: a loop
// device only when it scans partitions.
bool kernelMakesNodes(const detail::DiskInfo& disk) {
  if (disk.sysName.compare(0, 4, "loop") != 0) return true;
  std::ifstream partscan("/sys/block/" + disk.sysName + "/loop/partscan");
  std::string value;
  return std::getline(partscan, value) && value == "1";
}

bool kernelShows(const detail::DiskInfo& disk, const std::vector<PartitionSpan>& written) {
  for (const PartitionSpan& p : written)
    if (detail::kernelPartitionNode(disk, p.startOffset, p.length).empty()) return false;
  return true;
}

}  // namespace

bool waitUntilPartitionsShown(int diskNumber, const std::vector<PartitionSpan>& written) {
  detail::DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return false;
  // The layer's own loop devices stand for the partitions there, made from
  // the table when a partition is first used; a device the kernel makes no
  // partition nodes for is reached the same way.
  if (disk.virtualStick || detail::heldByJob(disk.instance) || !kernelMakesNodes(disk)) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!kernelShows(disk, written)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    sleepMs(kLookMs);
  }
  return true;
}

}  // namespace platform
