#include "programs/xptool/xptool_layout.h"

#include <algorithm>

#include "disk/bootcode/boot_area_image.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kAreaGranule = 256;  // the boot-area writer counts its area in these

uint64_t alignUp(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

std::string mib(uint64_t bytes) { return std::to_string(bytes / 1048576) + " MiB"; }

bool fitsMbr(uint64_t diskSize, std::string& error) {
  if (diskSize / kSector <= kMbrSectorLimit) return true;
  error = "the disk (" + mib(diskSize) + ") is larger than an MBR partition can reach";
  return false;
}

}  // namespace

bool planMake(uint64_t diskSize, const ArchiveShape& archive, uint64_t reserveBytes,
              StickPlan& plan, std::string& error) {
  plan = StickPlan();
  if (!fitsMbr(diskSize, error)) return false;

  // Members go right behind the file table. Small ones may be packed below P
  // (the primary area), the others follow from P on as whole sectors, so
  // their end lies at most at max(P, start) plus all members in whole sectors.
  const uint64_t start = bootcode::kTableSector + uint64_t{archive.tableSectors};
  uint64_t wholeSectors = 0;
  for (uint32_t size : archive.memberSizes) wholeSectors += (uint64_t{size} + kSector - 1) / kSector;
  const uint64_t primary = archive.primarySectors;
  const uint64_t area = alignUp(primary + archive.extendedSectors, kAreaGranule);
  const uint64_t end = std::max({std::max(primary, start) + wholeSectors,
                                 // the writer numbers the primary area's sectors from start on
                                 start + primary,
                                 // and wants more room than the package's area
                                 start + area + 1});

  plan.partitionStart = alignUp(std::max(end * kSector, reserveBytes), kPlanAlignment);
  if (plan.partitionStart >= diskSize ||
      diskSize - plan.partitionStart < kSmallestMadePartition) {
    error = "the disk (" + mib(diskSize) + ") is too small: the boot area takes " +
            mib(plan.partitionStart) + " and the partition needs at least " +
            mib(kSmallestMadePartition + 1048575);
    return false;
  }
  plan.partitionLength = diskSize - plan.partitionStart;
  plan.membersStart = start * kSector;
  plan.room = plan.partitionStart - plan.membersStart;
  return true;
}

bool planReset(uint64_t diskSize, StickPlan& plan, std::string& error) {
  plan = StickPlan();
  if (!fitsMbr(diskSize, error)) return false;
  if (diskSize < kResetStart + kSmallestResetPartition) {
    error = "the disk (" + mib(diskSize) + ") is too small for an NTFS partition";
    return false;
  }
  plan.partitionStart = kResetStart;
  plan.partitionLength = diskSize - kResetStart;
  return true;
}
