// The shrink arithmetic and the partition plans, without a disk.
#include <gtest/gtest.h>

#include <vector>

#include "disk/lossless.h"
#include "disk/layout_constants.h"
#include "maker/lossless_make.h"

namespace {

// Checks two pieces of pure arithmetic on bitmaps and partition lists built in memory, so no
// device is opened. The first half feeds cluster bitmaps to the shrink calculation and compares
// the last used cluster, the free tail and the resulting reduction. The second half feeds
// partition lists to the layout planner and compares the plan's kind, its counts and its records.
// Both halves are table driven: a row holds the input and the expected output, and a trace names
// the row that failed. The tests share no state, so they can run in any order.
constexpr uint32_t kCluster = 4096;

// A bitmap of totalClusters bits with clusters [0, usedUpTo) in use and, as
// NTFS writes it, the bits past the last cluster of the last byte set.
std::vector<uint8_t> bitmapUsedUpTo(uint64_t totalClusters, uint64_t usedUpTo) {
  // Rounds up to whole bytes: 2003 clusters need 251 bytes, which is 2008 bits, while 2000
  // clusters fill 250 bytes exactly.
  std::vector<uint8_t> bits((totalClusters + 7) / 8, 0);
  // The lowest bit of a byte is its first cluster, so cluster 10 is bit 2 of byte 1.
  for (uint64_t c = 0; c < usedUpTo; ++c) bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  // With 2003 clusters this sets bits 2003 to 2007. With 2000 it sets none, so only the
  // 2003-cluster rows show whether padding is mistaken for used clusters.
  for (uint64_t c = totalClusters; c < bits.size() * 8; ++c)
    bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  return bits;
}

struct ShrinkCase {
  const char* name;
  uint64_t totalClusters;
  uint64_t usedUpTo;  // clusters [0, usedUpTo) in use
  uint64_t wanted;    // bytes
  // Compared with the whole free tail, not with the reduction: with a tail of 1000 clusters, a
  // smallest of 1000 passes although the reduction is only 999, and 1001 gives 0.
  uint64_t smallest;  // bytes
  // The wanted bytes rounded down to clusters, but at most the free tail less one; 0 when nothing
  // can be given up.
  uint64_t reduction; // clusters expected
};

TEST(ShrinkArithmetic, ReductionFromTheFreeTail) {
  // 2000 clusters with the first 1000 in use: a free tail t of 1000.
  const ShrinkCase cases[] = {
      {"wanted 998 of t=1000", 2000, 1000, 998ull * kCluster, kCluster, 998},
      {"wanted 999 of t=1000", 2000, 1000, 999ull * kCluster, kCluster, 999},
      {"wanted t leaves one cluster", 2000, 1000, 1000ull * kCluster, kCluster, 999},
      {"wanted t+1 leaves one cluster", 2000, 1000, 1001ull * kCluster, kCluster, 999},
      {"smallest t is still enough", 2000, 1000, 1000ull * kCluster, 1000ull * kCluster, 999},
      {"smallest t+1 refused", 2000, 1000, 1001ull * kCluster, 1001ull * kCluster, 0},
      {"wanted not whole clusters rounds down", 2000, 1000, 998ull * kCluster + 4095, kCluster, 998},
      {"last cluster in use: nothing", 2000, 2000, 10ull * kCluster, kCluster, 0},
      {"one free cluster: nothing to give", 2000, 1999, 10ull * kCluster, 0, 0},
      {"padding bits are no clusters", 2003, 1000, 1003ull * kCluster, kCluster, 1002},
      {"empty volume", 2003, 0, 5000ull * kCluster, kCluster, 2002},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bits = bitmapUsedUpTo(c.totalClusters, c.usedUpTo);
    const lossless::ShrinkSizes s =
        lossless::planShrink(bits, c.totalClusters, kCluster, c.wanted, c.smallest);
    // The cast comes before the subtraction so that an empty volume expects -1 and not a huge
    // unsigned number.
    EXPECT_EQ(s.lastUsed, static_cast<int64_t>(c.usedUpTo) - 1);
    // Holds for the refused rows too: the tail is reported even where the reduction is 0.
    EXPECT_EQ(s.freeTail, c.totalClusters - c.usedUpTo);
    EXPECT_EQ(s.reduction, c.reduction);
  }
}

// The volume shrinks by 999 clusters and the partition by 1000, here 4096000 bytes, negative
// because it is a growth. This is why the reduction stops one short of the free tail: with a tail
// of 1000, the partition gives up exactly that tail.
TEST(ShrinkArithmetic, PartitionGivesUpOneClusterMore) {
  EXPECT_EQ(lossless::partitionGrowBytes(999, 4096), -(999ll * 4096) - 4096);
}

TEST(ShrinkArithmetic, LastUsedClusterIgnoresBitsPastTheEnd) {
  // Byte 1 holds clusters 8..15 of a 13-cluster volume: 13..15 are padding.
  const uint8_t bits[] = {0x01, 0xE0 | 0x08};
  // 0xE8 sets bits 3, 5, 6 and 7 of byte 1, that is clusters 11, 13, 14 and 15. The last three are
  // past the end, which leaves 11.
  EXPECT_EQ(lossless::lastUsedCluster(bits, 2, 13), 11);
  const uint8_t onlyPadding[] = {0x00, 0xE0};
  // No real cluster is in use, so the answer is -1, the same value an empty volume gives.
  EXPECT_EQ(lossless::lastUsedCluster(onlyPadding, 2, 13), -1);
}

// Takes unsigned byte counts, as the tables write them, and converts them to the signed fields of
// PartitionEntry.
PartitionEntry part(uint64_t start, uint64_t length, int number, uint8_t type) {
  PartitionEntry p;
  p.startOffset = static_cast<int64_t>(start);
  p.length = static_cast<int64_t>(length);
  p.partitionNumber = number;
  p.type = type;
  return p;
}

// The four fields of a planned record that the test compares, in the order the tables list them.
struct Rec {
  int64_t start, length;
  int number;
  uint8_t type;
};

struct PlanCase {
  const char* name;
  uint64_t diskSize;
  std::vector<PartitionEntry> existing;
  // Passed straight to the planner as the answer to whether the stick was already made.
  bool made;
  LosslessPlanKind kind;
  int count, boot;
  std::vector<Rec> records;
};

// The room behind the last partition separates Append from Shrink: a partition from 1 MiB with
// 7046 MiB ends at 7047 and leaves 1145 MiB, which is enough, while one MiB less is not.
TEST(LosslessPlan, PlansOfTheLayoutTable) {
  const uint64_t G8 = 8192 * kMiB;
  // Signed counterpart of kMiB for the Rec fields; the inputs built with part() stay unsigned.
  const int64_t M = static_cast<int64_t>(kMiB);
  const int64_t bootStart = 7792 * M;  // 8 GiB - 400 MiB
  // Data ends at 7038 MiB and the boot partition fills 7792 to 8192, the end of the disk. Two rows
  // use this same list and differ only in the made flag: false gives Replace, true gives Keep.
  const std::vector<PartitionEntry> standardMade = {part(kMiB, 7037 * kMiB, 1, 0x07),
                                                   part(7792 * kMiB, 400 * kMiB, 2, 0x1B)};
  const PlanCase cases[] = {
      {"empty stick", G8, {}, false, LosslessPlanKind::Empty, 2, 1,
       {{M, 7037 * M, 1, 0x07}, {bootStart, 400 * M, 1, 0x0B}}},
      {"one partition filling the disk", G8, {part(kMiB, G8 - kMiB, 1, 0x07)}, false,
       LosslessPlanKind::Shrink, 2, 1, {{M, 7036 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x0B}}},
      {"1145 MiB free behind", G8, {part(kMiB, G8 - 1146 * kMiB, 1, 0x07)}, false,
       LosslessPlanKind::Append, 2, 1, {{M, 7036 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x0B}}},
      {"1144 MiB free behind", G8, {part(kMiB, G8 - 1145 * kMiB, 1, 0x07)}, false,
       LosslessPlanKind::Shrink, 2, 1, {{M, 7036 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x0B}}},
      // More partitions of the user's are kept as they are; the boot
      // partition goes behind them, the boot area between.
      {"two partitions, room behind", G8, {part(kMiB, 2048 * kMiB, 1, 0x07), part(2049 * kMiB, 2048 * kMiB, 2, 0x07)},
       false, LosslessPlanKind::Append, 3, 2,
       {{M, 2048 * M, 1, 0x07}, {2049 * M, 2048 * M, 2, 0x07}, {bootStart, 400 * M, 3, 0x0B}}},
      {"four partitions leave no slot for the boot partition", G8,
       {part(kMiB, 1024 * kMiB, 1, 0x07), part(1025 * kMiB, 1024 * kMiB, 2, 0x07),
        part(2049 * kMiB, 1024 * kMiB, 3, 0x07), part(3073 * kMiB, 1024 * kMiB, 4, 0x07)},
       false, LosslessPlanKind::Append, 5, 4,
       {{M, 1024 * M, 1, 0x07}, {1025 * M, 1024 * M, 2, 0x07}, {2049 * M, 1024 * M, 3, 0x07},
        {3073 * M, 1024 * M, 4, 0x07}, {bootStart, 400 * M, 5, 0x0B}}},
      {"made behind two partitions", G8,
       {part(kMiB, 2048 * kMiB, 1, 0x07), part(2049 * kMiB, 2048 * kMiB, 2, 0x07), part(7792 * kMiB, 400 * kMiB, 3, 0x1B)},
       false, LosslessPlanKind::Replace, 3, 2,
       {{M, 2048 * M, 1, 0x07}, {2049 * M, 2048 * M, 2, 0x07}, {bootStart, 400 * M, 3, 0x1B}}},
      // The user's partition 2 grew into the boot area since: no room left.
      {"made behind two partitions, the second grown", G8,
       {part(kMiB, 2048 * kMiB, 1, 0x07), part(2049 * kMiB, 5000 * kMiB, 2, 0x07), part(7792 * kMiB, 400 * kMiB, 3, 0x1B)},
       false, LosslessPlanKind::Refused, 3, 1,
       {{M, 2048 * M, 1, 0x07}, {2049 * M, 5000 * M, 2, 0x07}, {bootStart, 400 * M, 3, 0x1B}}},
      {"made by the standard make", G8, standardMade, false, LosslessPlanKind::Replace, 2, 1,
       {{M, 7047 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x1B}}},
      {"already made", G8, standardMade, true, LosslessPlanKind::Keep, 2, 1,
       {{M, 7037 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x1B}}},
      // The same place and size, but the user's NTFS, or our type elsewhere:
      // not ours to replace.
      {"user's partition where the boot partition goes", G8,
       {part(kMiB, 7037 * kMiB, 1, 0x07), part(7792 * kMiB, 400 * kMiB, 2, 0x07)}, false,
       LosslessPlanKind::Refused, 2, 1, {{M, 7037 * M, 1, 0x07}, {bootStart, 400 * M, 2, 0x07}}},
      {"hidden FAT32 not at the end", G8,
       {part(kMiB, 7037 * kMiB, 1, 0x07), part(7391 * kMiB, 800 * kMiB, 2, 0x1B)}, false,
       LosslessPlanKind::Refused, 2, 1, {{M, 7037 * M, 1, 0x07}, {7391 * M, 800 * M, 2, 0x1B}}},
      // Not a whole number of 4096-byte blocks: the boot start is not rounded,
      // the data length is.
      {"odd disk size", G8 - 512, {part(kMiB, G8 - kMiB - 512, 1, 0x07)}, false,
       LosslessPlanKind::Shrink, 2, 1,
       {{M, 7036 * M - 4096, 1, 0x07}, {bootStart - 512, 400 * M, 2, 0x0B}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LosslessPlan plan = planLosslessLayoutWith(c.diskSize, c.existing, c.made);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.count, c.count);
    EXPECT_EQ(plan.boot, c.boot);
    // Must be an ASSERT: the loop below indexes plan.records by the expected size and would read
    // past a shorter list. A failure here ends the whole test, so later rows do not run.
    ASSERT_EQ(plan.records.size(), c.records.size());
    for (size_t i = 0; i < c.records.size(); ++i) {
      // Nested inside the row's trace, so a failure names both the row and the record's index.
      SCOPED_TRACE(i);
      EXPECT_EQ(plan.records[i].startOffset, c.records[i].start);
      EXPECT_EQ(plan.records[i].length, c.records[i].length);
      EXPECT_EQ(plan.records[i].partitionNumber, c.records[i].number);
      EXPECT_EQ(plan.records[i].type, c.records[i].type);
    }
  }
}

// The made test is passed as a callable here, so the calls can be counted. It must be asked only
// if both conditions hold, and the first two calls each miss one.
TEST(LosslessPlan, MadeTestAskedOnlyWithoutRoomAndTwoPartitions) {
  const uint64_t G8 = 8192 * kMiB;
  int asked = 0;
  auto made = [&asked] { ++asked; return false; };
  // No room behind, but only one partition.
  planLosslessLayout(G8, {part(kMiB, G8 - kMiB, 1, 7)}, made);
  // Two partitions, but the second ends at 300 MiB and leaves plenty of room.
  planLosslessLayout(G8, {part(kMiB, kMiB * 100, 1, 7), part(kMiB * 200, kMiB * 100, 2, 7)}, made);
  // Checked before the third call because the counter runs on through the test.
  EXPECT_EQ(asked, 0);
  // Two partitions with the second reaching the end of the disk: both conditions hold, so the
  // question is asked exactly once.
  planLosslessLayout(G8, {part(kMiB, 7037 * kMiB, 1, 7), part(7792 * kMiB, 400 * kMiB, 2, 0x1B)}, made);
  EXPECT_EQ(asked, 1);
}

}  // namespace
