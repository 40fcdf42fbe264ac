/*
 * Works out partition tables and the boot area's bounds as plain byte arithmetic, without touching
 * a disk. The layout functions each build a LayoutPlan, whose uefi is an index into its table and
 * below 0 when there is none, while slots count from 1. uefiPhaseLayout derives an interim table
 * from a finished plan. The remaining functions go the other way: they recognise a made UEFI
 * partition in a probed table by the same sizes and rounding, and madeLayoutProblem builds on them
 * to check a whole stick. A change to the rounding in one half must be matched in the other.
 */
#include "disk/layout_plan.h"

#include <algorithm>

#include "disk/layout_constants.h"
#include "formats/mbr_format.h"

namespace {

WantedPartition wanted(int slot, uint8_t type, uint64_t start, uint64_t length, const char* fileSystem) {
  WantedPartition p;
  p.slot = slot;
  p.type = type;
  p.start = start;
  p.length = length;
  p.fileSystem = fileSystem;
  return p;
}

uint64_t endOf(const WantedPartition& p) { return p.start + p.length; }

}  // namespace

// Takes start and length over unrounded, along with the active flag, so a kept partition is
// written back with the bounds it had.
WantedPartition keptPartition(const PartitionEntry& probed) {
  WantedPartition p;
  p.slot = probed.partitionNumber;
  p.type = probed.type;
  p.start = static_cast<uint64_t>(probed.startOffset);
  p.length = static_cast<uint64_t>(probed.length);
  p.active = probed.active != 0;
  p.fileSystem = probed.fileSystem;
  return p;
}

// The smallest size accepted is 1211109376 bytes, which leaves a data partition of 4096 bytes.
bool standardLayoutFits(uint64_t diskSize) {
  // The data partition's length must come out positive.
  return diskSize >= kBootAreaRoom + kUefiPartitionSize + kPartitionAlignment;
}

// standardLayoutFits must hold first, or the unsigned subtractions wrap. On a disk of 8192 MiB the
// data partition runs from 1 to 7038 MiB and the UEFI partition starts at 7792.
LayoutPlan standardLayout(uint64_t diskSize) {
  LayoutPlan plan;
  const WantedPartition data = wanted(1, mbr::kTypeNtfs, kFirstPartitionStart,
                                      alignDown(diskSize - kBootAreaRoom - kUefiPartitionSize), "NTFS");
  const WantedPartition uefi =
      wanted(2, mbr::kTypeHiddenFat32, alignDown(diskSize - kUefiPartitionSize), kUefiPartitionSize, "FAT32");
  plan.table = {data, uefi};
  plan.uefi = 1;
  // The members end where the UEFI partition begins.
  plan.bootAreaStart = endOf(data);
  // Both ends lose the same remainder to alignDown, so this is 754 MiB whatever the disk size.
  plan.bootAreaRoom = uefi.start - endOf(data);
  return plan;
}

LayoutPlan resetLayout(uint64_t diskSize) {
  LayoutPlan plan;
  plan.table = {wanted(1, mbr::kTypeNtfs, kFirstPartitionStart, alignDown(diskSize - kFirstPartitionStart), "NTFS")};
  return plan;
}

// boot is an index into records; when it is out of range the plan has a table but no UEFI
// partition and no boot area. Slots are renumbered by position, so the order of records decides
// them.
LayoutPlan losslessLayout(std::vector<WantedPartition> records, int boot) {
  LayoutPlan plan;
  for (size_t i = 0; i < records.size(); ++i) records[i].slot = static_cast<int>(i) + 1;
  if (boot >= 0 && boot < static_cast<int>(records.size())) {
    records[static_cast<size_t>(boot)].type = mbr::kTypeHiddenFat32;
    plan.uefi = boot;
  }
  plan.table = std::move(records);
  if (plan.table.empty() || plan.uefi < 0) return plan;
  // Behind every kept partition that lies before the UEFI partition: with
  // more than one of the user's the boot area goes behind the last of them,
  // never into a gap between two. When the data partition was kept a little
  // longer than planned the gap is below 755 MiB.
  const uint64_t uefiStart = plan.table[static_cast<size_t>(plan.uefi)].start;
  uint64_t keptEnd = endOf(plan.table[0]);
  for (size_t i = 0; i < plan.table.size(); ++i)
    if (static_cast<int>(i) != plan.uefi && plan.table[i].start < uefiStart)
      keptEnd = std::max(keptEnd, endOf(plan.table[i]));
  plan.bootAreaStart = keptEnd;
  // A gap of 500 MiB gives 500 and one of 900 gives 755. A kept partition that reaches past the
  // UEFI start gives 0 where the subtraction would wrap.
  plan.bootAreaRoom = uefiStart > keptEnd ? std::min(kBootAreaRoom, uefiStart - keptEnd) : 0;
  return plan;
}

// firstLength is measured back from the disk's end and includes bootNeed, so bootNeed <=
// firstLength <= diskSize must hold. In MiB, a disk of 8000 with 2000 and 400 puts partition 1 at
// 6000 with 1600, and the boot partition at 7600.
LayoutPlan xpLayout(uint64_t diskSize, uint64_t firstLength, uint64_t bootNeed) {
  LayoutPlan plan;
  plan.table = {wanted(1, mbr::kTypeFat32, diskSize - firstLength, alignDown(firstLength - bootNeed), "FAT32"),
                wanted(2, mbr::kTypeFat32, alignDown(diskSize - bootNeed), bootNeed, "FAT32")};
  plan.uefi = 1;
  return plan;
}

// The UEFI partition comes first and with the visible FAT32 type, as a hidden one has no volume. A
// final table of data and UEFI becomes UEFI in slot 1 and, with others set, data in slot 2. A plan
// without a UEFI partition gives an empty table.
LayoutPlan uefiPhaseLayout(const LayoutPlan& final, bool others) {
  LayoutPlan phase;
  if (final.uefi < 0) return phase;
  WantedPartition boot = final.table[static_cast<size_t>(final.uefi)];
  boot.type = mbr::kTypeFat32;
  boot.fileSystem = "FAT32";
  phase.table.push_back(boot);
  phase.uefi = 0;
  for (size_t i = 0; others && i < final.table.size(); ++i)
    if (static_cast<int>(i) != final.uefi) phase.table.push_back(final.table[i]);
  for (size_t i = 0; i < phase.table.size(); ++i) phase.table[i].slot = static_cast<int>(i) + 1;
  return phase;
}

// whileMaking also accepts the visible type that uefiPhaseLayout gives the partition.
bool isOurUefiPartition(const PartitionEntry& p, uint64_t diskSize, bool whileMaking) {
  const bool typeOk = p.type == mbr::kTypeHiddenFat32 || (whileMaking && p.type == mbr::kTypeFat32);
  if (!typeOk || p.startOffset < 0 || p.length != static_cast<int64_t>(alignDown(kUefiPartitionSize)))
    return false;
  const uint64_t end = static_cast<uint64_t>(p.startOffset + p.length);
  // Rounding the start down leaves 0 to 4095 bytes behind the partition. The first test keeps the
  // subtraction from wrapping.
  return end <= diskSize && diskSize - end < kPartitionAlignment;
}

// Matches exactly what xpLayout computes for its second partition; a bootNeed of 0 matches
// nothing.
bool isXpUefiPartition(const PartitionEntry& p, uint64_t diskSize, uint64_t bootNeed) {
  return bootNeed > 0 && bootNeed <= diskSize && p.type == mbr::kTypeFat32 &&
         p.length == static_cast<int64_t>(bootNeed) && p.startOffset == static_cast<int64_t>(alignDown(diskSize - bootNeed));
}

// Returns the first match in table order, as a pointer into table that lives no longer than the
// vector's contents.
const PartitionEntry* findMadeUefiPartition(const std::vector<PartitionEntry>& table, uint64_t diskSize,
                                            uint64_t xpBootNeed) {
  for (const PartitionEntry& p : table)
    if (isOurUefiPartition(p, diskSize) || isXpUefiPartition(p, diskSize, xpBootNeed)) return &p;
  return nullptr;
}

// Returns the first problem found as text, or an empty string when there is none.
std::string madeLayoutProblem(const std::vector<PartitionEntry>& table, uint64_t diskSize, uint64_t xpBootNeed,
                              uint64_t headEnd, const std::vector<ByteRange>& areas) {
  const PartitionEntry* data = nullptr;
  // Looked up by partition number, since the table need not list it first.
  for (const PartitionEntry& p : table)
    if (p.partitionNumber == 1) data = &p;
  const PartitionEntry* uefi = findMadeUefiPartition(table, diskSize, xpBootNeed);
  if (data == nullptr || table.size() < 2) return "the stick does not list the data and the UEFI partitions";
  // One partition cannot serve as both, so a match on partition 1 counts as none; the message then
  // lists what was found.
  if (uefi == nullptr || uefi == data) {
    std::string listed;
    for (const PartitionEntry& p : table)
      listed += "; partition " + std::to_string(p.partitionNumber) + ": type " + std::to_string(p.type) +
                ", start " + std::to_string(p.startOffset) + ", length " + std::to_string(p.length);
    return "no partition is the UEFI partition a make puts at the disk's end" + listed;
  }
  if (data->startOffset < 0 || static_cast<uint64_t>(data->startOffset) < headEnd)
    return "partition 1 starts at byte " + std::to_string(data->startOffset) + ", inside the boot area's first " +
           std::to_string(headEnd) + " bytes";
  for (const ByteRange& area : areas) {
    if (area.length == 0) continue;
    const uint64_t areaEnd = area.start + area.length;
    // An area may end exactly where the UEFI partition starts.
    if (areaEnd > static_cast<uint64_t>(uefi->startOffset))
      return "the boot area reaches past the UEFI partition's start (byte " + std::to_string(uefi->startOffset) + ")";
    for (const PartitionEntry& p : table) {
      if (p.length <= 0 || p.startOffset < 0) continue;
      const uint64_t start = static_cast<uint64_t>(p.startOffset);
      // Both ranges exclude their end, so touching is no overlap: an area from 100 to 200 is clear
      // of a partition at 200. The byte reported is the first one they share.
      if (area.start < start + static_cast<uint64_t>(p.length) && start < areaEnd)
        return "partition " + std::to_string(p.partitionNumber) + " covers the boot area at byte " +
               std::to_string(std::max(area.start, start));
    }
  }
  return std::string();
}
