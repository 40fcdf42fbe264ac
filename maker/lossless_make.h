#pragma once
// The lossless make's partition plan: which table the stick gets, chosen from
// the partitions it has, without touching the disk.
#include <cstdint>
#include <vector>

#include "disk/layout_plan.h"

// Refused: two or more partitions without room behind them, the second one
// the user's rather than the boot partition of a stick we made.
enum class LosslessPlanKind { Empty, Append, Replace, Keep, Shrink, Refused };

struct LosslessPlan {
  LosslessPlanKind kind = LosslessPlanKind::Empty;
  std::vector<PartitionEntry> records;  // the planned table; the first `count` are written
  int count = 0;                        // how many of records the table gets
  int boot = 0;                         // index of the UEFI boot record in records
};

// The room the plans need behind the partitions: the UEFI partition and the
// boot area (1145 MiB).
uint64_t losslessNeed();

// Free bytes behind the last partition end of existing.
int64_t freeBehindPartitions(uint64_t diskSize, const std::vector<PartitionEntry>& existing);

// Builds the plan from the disk size and the stick's existing partitions.
// alreadyMade is consulted only for two or more partitions without room
// behind them.
template <typename MadeTest>
LosslessPlan planLosslessLayout(uint64_t diskSize, const std::vector<PartitionEntry>& existing,
                                MadeTest alreadyMade);

// The non-template core: made is the answer of the made-stick test.
LosslessPlan planLosslessLayoutWith(uint64_t diskSize, const std::vector<PartitionEntry>& existing,
                                    bool made);

template <typename MadeTest>
LosslessPlan planLosslessLayout(uint64_t diskSize, const std::vector<PartitionEntry>& existing,
                                MadeTest alreadyMade) {
  const bool needsTest =
      existing.size() >= 2 && freeBehindPartitions(diskSize, existing) < static_cast<int64_t>(losslessNeed());
  return planLosslessLayoutWith(diskSize, existing, needsTest && alreadyMade());
}
