// The layout plans of the jobs, written by the table writer to virtual
// sticks and read back by sfdisk; which partition counts as our UEFI
// partition, and what a made stick's table must hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk_drive.h"
#include "disk/layout_plan.h"
#include "platform/error.h"
#include "tests/boot/boot_test_support.h"
#include "tests/support/test_support.h"

namespace {

using boottest::kMiB;
using boottest::partitionEntry;
using testsupport::TempDir;
using testsupport::VirtualStick;

// The tables below give sectors as MiB times 2048, since one MiB is 2048 sectors of 512 bytes.
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr uint64_t kSector = 512;

// One expected row of sfdisk's dump. The type is text and must be spelled as sfdisk prints it:
// lower-case hex without prefix or leading zero, so 0x07 is "7" and 0x1B is "1b".
struct Line {
  uint64_t start;  // sectors
  uint64_t size;   // sectors
  const char* type;
};

// Builds the rows as sfdisk prints them, so that they can be compared as plain strings. The
// partition number is the position in the list plus one and follows the image path directly; the
// width of 12 matches sfdisk's padding of the numbers.
std::vector<std::string> dumpLines(const std::string& img, const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    char text[160];
    std::snprintf(text, sizeof text, "%s%zu : start=%12llu, size=%12llu, type=%s", img.c_str(), i + 1,
                  static_cast<unsigned long long>(lines[i].start), static_cast<unsigned long long>(lines[i].size),
                  lines[i].type);
    out.push_back(text);
  }
  return out;
}

// Start and length are in bytes here, while Line counts sectors: part(2 * kMiB, ...) has to come
// back as start 4096.
WantedPartition part(uint64_t start, uint64_t length, uint8_t type) {
  WantedPartition p;
  p.start = start;
  p.length = length;
  p.type = type;
  return p;
}

// Checks each plan twice: first the boot area it reports, in bytes, then the table after
// writeLayout has put it on a virtual stick and sfdisk has read it from the image.
TEST(LayoutPlan, EachJobsTableAsSfdiskReadsItWithTheBootAreaBetween) {
  // 7 sectors are 3584 bytes. The expected boot partition still starts at 7792 MiB, which is 8192
  // - 400, so the odd tail of the disk stays behind it unused.
  const uint64_t odd = 8 * kGiB + 7 * kSector;  // no multiple of 4096
  struct Case {
    const char* what;
    uint64_t diskSize;
    LayoutPlan plan;
    std::vector<Line> table;
    // Both are 0 for a plan without a boot area, as for the reset and the XP path.
    uint64_t areaStart, areaRoom;  // MiB
  };
  // In the 2 GiB case the data partition runs from 1 to 894 MiB, the boot area takes the next 754
  // MiB, and the boot partition fills 1648 to 2048. In the lossless cases the area starts where
  // the user's last partition ends and its room stops at 755 MiB even if the gap is larger; data
  // that ends at 7040 leaves only 752 before 7792. The boot partition goes in as 0x0B and must
  // come out hidden, as 1b.
  const Case cases[] = {
      {"standard make, 2 GiB", 2 * kGiB, standardLayout(2 * kGiB),
       {{2048, 893 * 2048, "7"}, {1648 * 2048, 400 * 2048, "1b"}}, 894, 754},
      {"standard make, 8 GiB and 7 sectors", odd, standardLayout(odd),
       {{2048, 7037 * 2048, "7"}, {7792 * 2048, 400 * 2048, "1b"}}, 7038, 754},
      {"reset, 64 MiB and 7 sectors", 64 * kMiB + 7 * kSector, resetLayout(64 * kMiB + 7 * kSector),
       {{2048, 63 * 2048, "7"}}, 0, 0},
      {"lossless make, the user's FAT32 partition kept at 2 MiB", 8 * kGiB,
       losslessLayout({part(2 * kMiB, 5000 * kMiB, 0x0C), part(7792 * kMiB, 400 * kMiB, 0x0B)}, 1),
       {{4096, 5000 * 2048, "c"}, {7792 * 2048, 400 * 2048, "1b"}}, 5002, 755},
      {"lossless make, data kept 2 MiB longer than planned", 8 * kGiB,
       losslessLayout({part(kMiB, 7039 * kMiB, 0x07), part(7792 * kMiB, 400 * kMiB, 0x0B)}, 1),
       {{2048, 7039 * 2048, "7"}, {7792 * 2048, 400 * 2048, "1b"}}, 7040, 752},
      {"lossless make, the boot partition behind two of the user's", 8 * kGiB,
       losslessLayout({part(kMiB, 3000 * kMiB, 0x07), part(3001 * kMiB, 1000 * kMiB, 0x83),
                       part(7792 * kMiB, 400 * kMiB, 0x0B)},
                      2),
       {{2048, 3000 * 2048, "7"}, {3001 * 2048, 1000 * 2048, "83"}, {7792 * 2048, 400 * 2048, "1b"}}, 4001,
       755},
      // A gap between the user's partitions is left alone: the members go
      // behind the last one.
      {"lossless make, a gap between two of the user's", 8 * kGiB,
       losslessLayout({part(kMiB, 3000 * kMiB, 0x07), part(4001 * kMiB, 3000 * kMiB, 0x07),
                       part(7792 * kMiB, 400 * kMiB, 0x0B)},
                      2),
       {{2048, 3000 * 2048, "7"}, {4001 * 2048, 3000 * 2048, "7"}, {7792 * 2048, 400 * 2048, "1b"}}, 7001,
       755},
      {"XP path, 300 MiB boot partition", 2 * kGiB, xpLayout(2 * kGiB, 2047 * kMiB, 300 * kMiB),
       {{2048, 1747 * 2048, "b"}, {1748 * 2048, 300 * 2048, "b"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.plan.bootAreaStart, c.areaStart * kMiB);
    EXPECT_EQ(c.plan.bootAreaRoom, c.areaRoom * kMiB);
    TempDir dir;
    const std::string img = dir.file("stick.img");
    // The image is sparse, so the 8 GiB cases need little real space.
    ASSERT_TRUE(testsupport::makeSparseImage(img, c.diskSize));
    {
      // The inner block ends the lives of the DiskDrive and then the stick before sfdisk opens the
      // image. The TempDir is declared outside it because the image must outlive both.
      VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();
      DiskDrive d;
      ASSERT_TRUE(d.probe(stick.number(), true));
      ASSERT_TRUE(d.writeLayout(c.plan, true)) << platform::lastError();
    }
    const std::string dump = boottest::sfdiskDump(img);
    EXPECT_EQ(boottest::partitionLines(dump), dumpLines(img, c.table)) << dump;
  }
}

// With false the plan for the UEFI phase lists the boot partition alone; with true the user's
// partition follows it in slot 2 with its start and type unchanged. Either way the boot partition
// moves to slot 1 and has type 0x0B in place of the hidden 0x1B, but stays where it was on the
// disk.
TEST(LayoutPlan, UefiPhaseListsTheBootPartitionFirstAsPlainFat32) {
  const LayoutPlan standard = uefiPhaseLayout(standardLayout(2 * kGiB), false);
  // An ASSERT, since the lines below index the table and must not run on an empty one.
  ASSERT_EQ(standard.table.size(), 1u);
  EXPECT_EQ(standard.table[0].slot, 1);
  EXPECT_EQ(standard.table[0].type, 0x0B);
  EXPECT_EQ(standard.table[0].start, 1648 * kMiB);
  EXPECT_EQ(standard.bootAreaRoom, 0u);

  const LayoutPlan lossless = uefiPhaseLayout(
      losslessLayout({part(kMiB, 3000 * kMiB, 0x07), part(7792 * kMiB, 400 * kMiB, 0x0B)}, 1), true);
  ASSERT_EQ(lossless.table.size(), 2u);
  EXPECT_EQ(lossless.table[0].slot, 1);
  EXPECT_EQ(lossless.table[0].type, 0x0B);
  EXPECT_EQ(lossless.table[0].start, 7792 * kMiB);
  EXPECT_EQ(lossless.table[1].slot, 2);
  EXPECT_EQ(lossless.table[1].start, kMiB);
  EXPECT_EQ(lossless.table[1].type, 0x07);
}

// The same entry is judged twice, for a finished stick and for one still being made; the two
// answers differ only for the 0x0B partition.
TEST(LayoutPlan, OurUefiPartitionIsTheHidden400MibAtTheDisksEnd) {
  const uint64_t size = 8 * kGiB + 7 * kSector;
  struct Case {
    const char* what;
    PartitionEntry p;
    bool made, whileMaking;
  };
  // The distance to the disk's end decides several cases. A start at 7792 MiB ends 3584 bytes
  // before it and passes, as does an exact fit; a gap of 4096 bytes is refused, and so is an end
  // 4096 bytes past the disk.
  const Case cases[] = {
      {"standard make: start rounded down", partitionEntry(2, 7792 * kMiB, 400 * kMiB, 0x1B), true, true},
      {"lossless make: ends at the disk's end", partitionEntry(2, size - 400 * kMiB, 400 * kMiB, 0x1B), true, true},
      {"still plain FAT32 while the make lays it", partitionEntry(1, 7792 * kMiB, 400 * kMiB, 0x0B), false, true},
      {"the user's FAT32 (LBA) partition", partitionEntry(2, 7792 * kMiB, 400 * kMiB, 0x0C), false, false},
      {"one sector shorter", partitionEntry(2, 7792 * kMiB, 400 * kMiB - kSector, 0x1B), false, false},
      {"ends 4 KiB before the disk's end", partitionEntry(2, size - 400 * kMiB - 4096, 400 * kMiB, 0x1B), false, false},
      {"past the disk's end", partitionEntry(2, size - 400 * kMiB + 4096, 400 * kMiB, 0x1B), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isOurUefiPartition(c.p, size), c.made);
    EXPECT_EQ(isOurUefiPartition(c.p, size, true), c.whileMaking);
  }
}

// Starts from a table that holds and then spoils one thing per case. The problem text must name
// the partition or rule concerned, so a case cannot pass on a different complaint.
TEST(LayoutPlan, AMadeTableHoldsTheUefiPartitionAndLeavesTheBootAreaFree) {
  const uint64_t size = 2 * kGiB;
  const PartitionEntry data = partitionEntry(1, kMiB, 893 * kMiB, 0x07);
  const PartitionEntry uefi = partitionEntry(2, 1648 * kMiB, 400 * kMiB, 0x1B);
  // The two members lie back to back, 894 to 994 and 994 to 1594 MiB, between the end of the data
  // partition and the UEFI partition's start at 1648.
  const std::vector<ByteRange> members = {{894 * kMiB, 100 * kMiB}, {994 * kMiB, 600 * kMiB}};
  // 40 sectors are 20480 bytes. The case that starts a partition at sector 16, byte 8192, falls
  // inside this head yet ends before 894 MiB, so the members themselves stay uncovered.
  const uint64_t head = 40 * kSector;
  struct Case {
    const char* what;
    std::vector<PartitionEntry> table;
    // 0 asks for the hidden UEFI partition; the XP case passes 300 MiB and has a plain 0x0B
    // partition of that size instead.
    uint64_t xpBootNeed;
    std::vector<ByteRange> areas;
    const char* problem;  // what the problem begins with; "" when it holds
  };
  // The bytes in the messages are where the overlap begins: 937426944 is 894 MiB, the first
  // member's start, and 1048576000 is 1000 MiB, where partition 2 starts inside the second member.
  // The member at 1600 MiB with 49 MiB ends at 1649, one MiB into the UEFI partition.
  const Case cases[] = {
      {"as made", {data, uefi}, 0, members, ""},
      {"data partition grown over the boot area", {partitionEntry(1, kMiB, 1000 * kMiB, 0x07), uefi}, 0, members,
       "partition 1 covers the boot area at byte 937426944"},
      {"UEFI partition no longer hidden", {data, partitionEntry(2, 1648 * kMiB, 400 * kMiB, 0x0C)}, 0, members,
       "no partition is the UEFI partition"},
      {"UEFI partition moved in front of the members", {data, partitionEntry(2, 1000 * kMiB, 400 * kMiB, 0x1B)}, 0, members,
       "no partition is the UEFI partition"},
      // A lossless make behind two partitions of the user's: the UEFI
      // partition in slot 3, the members behind partition 2.
      {"UEFI partition in slot 3", {partitionEntry(1, kMiB, 400 * kMiB, 0x07), partitionEntry(2, 401 * kMiB, 493 * kMiB, 0x07),
                                    partitionEntry(3, 1648 * kMiB, 400 * kMiB, 0x1B)}, 0, members, ""},
      {"the user's partition 2 over the members", {data, partitionEntry(2, 1000 * kMiB, 100 * kMiB, 0x07),
                                                   partitionEntry(3, 1648 * kMiB, 400 * kMiB, 0x1B)}, 0, members,
       "partition 2 covers the boot area at byte 1048576000"},
      {"no UEFI partition", {data}, 0, members, "the stick does not list"},
      {"data partition over the boot area's head", {partitionEntry(1, 16 * kSector, 893 * kMiB, 0x07), uefi}, 0, members,
       "partition 1 starts at byte 8192"},
      {"a member past the UEFI partition's start", {data, uefi}, 0, {{1600 * kMiB, 49 * kMiB}},
       "the boot area reaches past"},
      {"XP path: plain FAT32 boot partition of the ISO's size",
       {partitionEntry(1, 40 * kMiB, 1708 * kMiB, 0x0B), partitionEntry(2, 1748 * kMiB, 300 * kMiB, 0x0B)}, 300 * kMiB,
       {{kMiB, 30 * kMiB}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = madeLayoutProblem(c.table, size, c.xpBootNeed, head, c.areas);
    // Compares only the beginning of the message. An empty expectation matches every text here,
    // which is why the next check also requires the problem to be empty exactly when none is
    // expected.
    EXPECT_EQ(problem.compare(0, std::string(c.problem).size(), c.problem), 0) << problem;
    EXPECT_EQ(problem.empty(), *c.problem == 0) << problem;
  }
}

}  // namespace
