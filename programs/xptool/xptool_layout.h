#pragma once
// Where the formatting tool puts things on a stick (see docs/xp-tool.md).
//
// A make keeps the whole boot area at the start of the disk: the boot record
// copies, the loader and the file table in the first sectors, the archive's
// members right behind the table, and the one partition behind all of that,
// on a 1 MiB boundary, up to the very end of the disk. A reset gives the
// partition everything from 1 MiB on.
#include <cstdint>
#include <string>
#include <vector>

struct ArchiveShape {
  uint32_t tableSectors = 0;     // D
  uint32_t primarySectors = 0;   // P
  uint32_t extendedSectors = 0;  // E
  std::vector<uint32_t> memberSizes;
};

struct StickPlan {
  uint64_t partitionStart = 0;   // bytes
  uint64_t partitionLength = 0;  // bytes; start + length is the disk's size
  uint64_t membersStart = 0;     // bytes: where writeBootArea begins placing members
  uint64_t room = 0;             // bytes from membersStart to the partition
};

constexpr uint64_t kPlanAlignment = 1048576;  // partition starts
constexpr uint64_t kResetStart = 1048576;
// The FAT32 formatter refuses a volume of 66600 sectors or fewer.
constexpr uint64_t kSmallestMadePartition = 66601ull * 512;
constexpr uint64_t kSmallestResetPartition = 8ull * 1048576;
// An MBR counts sectors in 32 bits.
constexpr uint64_t kMbrSectorLimit = 0xFFFFFFFFull;

bool planMake(uint64_t diskSize, const ArchiveShape& archive, uint64_t reserveBytes,
              StickPlan& plan, std::string& error);
bool planReset(uint64_t diskSize, StickPlan& plan, std::string& error);
