// The built-in FAT32 formatter, checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <regex>

#include "disk/disk_drive.h"
#include "disk/fat32_format.h"
#include "platform/disk_handle.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kMiB;
using testsupport::runTool;

// Formats FAT32 volumes of chosen starts and sizes and holds the outcome against fixed figures.
// The planning test calls planVolume alone and needs no disk. The fixture's tests work on an image
// attached as a virtual stick: one formats through DiskDrive, copies the partition out and has
// fsck.fat and mtools judge it, the other hands Fat32Formatter volumes it must turn down. The
// accepted sizes of the disk test repeat rows of the plan table, so a change of the layout rules
// has to be carried into both tables.
struct PlanCase {
  const char* what;
  uint64_t start;
  uint64_t sectors;
  bool accepted;
  uint32_t clusterSectors, reserved, fatSectors, clusters;
};

// The boundaries of the cluster table and of FAT32's cluster range.
const PlanCase kPlans[] = {
    {"400 MiB on an aligned start", 2048, 819200, true, 8, 32, 800, 102396},
    {"400 MiB one sector past a multiple of 8", 2049, 819200, true, 8, 33, 803, 102395},
    {"66600 sectors: too small", 2048, 66600, false, 0, 0, 0, 0},
    {"66601 sectors: one sector per cluster", 2048, 66601, true, 1, 32, 517, 66569},
    {"the largest cluster count", 2048, 4177917ull * 64 + 32, true, 64, 32, 32656, 4177917},
    {"one cluster more", 2048, 4177918ull * 64 + 32, false, 0, 0, 0, 0},
    {"2^32 sectors", 2048, 1ull << 32, false, 0, 0, 0, 0},
};

TEST(Fat32Plan, BoundariesOfTheClusterTableAndRange) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.what);
    fat32::Geometry g;
    ASSERT_EQ(fat32::planVolume(c.start, c.sectors, g), c.accepted);
    // A refused row has no geometry to compare; its zeros only fill the columns.
    if (!c.accepted) continue;
    EXPECT_EQ(g.sectorsPerCluster, c.clusterSectors);
    EXPECT_EQ(g.reservedSectors, c.reserved);
    EXPECT_EQ(g.fatSectors, c.fatSectors);
    // This count is taken before the FATs are deducted: (819200 - 32) / 8 = 102396, and with 33
    // reserved sectors 819167 / 8 rounds down to 102395.
    EXPECT_EQ(g.clusterCheck, c.clusters);
  }
}

// Figures minfo (mtools) reads from a formatted volume.
struct MtoolsView {
  uint64_t clusterSectors = 0, reserved = 0, fatSectors = 0, hidden = 0, total = 0;
  std::string label, type, serial;
};

// Picks each figure out of minfo's printed text by the first group of a pattern. A line not found
// gives 0 or an empty string, so a missing number fails against its nonzero expectation.
MtoolsView minfo(const std::string& volume) {
  const std::string out = runTool("minfo", {"-i", volume, "::"}).output;
  MtoolsView v;
  auto number = [&](const char* pattern) -> uint64_t {
    std::smatch m;
    return std::regex_search(out, m, std::regex(pattern)) ? std::stoull(m[1]) : 0;
  };
  auto text = [&](const char* pattern) -> std::string {
    std::smatch m;
    return std::regex_search(out, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
  };
  v.clusterSectors = number(R"(cluster size: (\d+) sectors)");
  v.reserved = number(R"(reserved \(boot\) sectors: (\d+))");
  v.fatSectors = number(R"(Big fatlen=(\d+))");
  v.hidden = number(R"(hidden sectors: (\d+))");
  v.total = number(R"(big size: (\d+) sectors)");
  v.label = text(R"(disk label="([^"]*)\")");
  v.type = text(R"(disk type="([^"]*)\")");
  v.serial = text(R"(serial number: ([0-9a-fA-F]+))");
  return v;
}

class Fat32FormatTest : public ::testing::Test {
 protected:
  // Must stay ahead of img, whose initializer calls dir.file.
  testsupport::TempDir dir;
  std::string img = dir.file("stick.img");
};

// Partition 1 formatted through formatPartitionFat32, as the makes do, on an
// aligned and on an odd start; then fsck.fat and mtools read it, and a file
// written by mtools leaves it clean.
TEST_F(Fat32FormatTest, PartitionFormatsCleanOnAlignedAndOddStarts) {
  struct Case {
    uint64_t start, sectors;
    uint64_t reserved, fatSectors, clusterSectors;
  };
  const Case cases[] = {{2048, 819200, 32, 800, 8}, {2049, 819200, 33, 803, 8}, {2048, 66601, 32, 517, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.sectors) + " sectors");
    ASSERT_TRUE(testsupport::makeSparseImage(img, 512 * kMiB));
    ASSERT_TRUE(testsupport::partitionImage(
        img, "label: dos\nstart=" + std::to_string(c.start) + ", size=" + std::to_string(c.sectors) +
                 ", type=b\n"));
    {
      // disk is destroyed before stick, and both are gone before copyRegion reads the image file.
      testsupport::VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();
      DiskDrive disk;
      ASSERT_TRUE(disk.probe(stick.number(), false));
      // The same call with true succeeds below, so it is the flag that refuses this one; the next
      // names a partition the one-entry table does not have.
      EXPECT_FALSE(disk.formatPartitionFat32(1, false));
      EXPECT_FALSE(disk.formatPartitionFat32(2, true));
      ASSERT_TRUE(disk.formatPartitionFat32(1, true));
    }
    const std::string volume = dir.file("volume.img");
    ASSERT_TRUE(maketest::copyRegion(img, c.start, c.sectors, volume));

    // With -n fsck.fat reports but does not repair, so the volume is judged as the formatter wrote
    // it.
    testsupport::ToolResult fsck = runTool("fsck.fat", {"-n", volume});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;

    const MtoolsView v = minfo(volume);
    EXPECT_EQ(v.reserved, c.reserved);
    EXPECT_EQ(v.fatSectors, c.fatSectors);
    EXPECT_EQ(v.clusterSectors, c.clusterSectors);
    EXPECT_EQ(v.hidden, c.start);
    EXPECT_EQ(v.total, c.sectors);
    // Both strings keep the blanks that pad their on-disk fields to 11 and 8 bytes.
    EXPECT_EQ(v.label, "NO NAME    ");
    EXPECT_EQ(v.type, "FAT32   ");
    // An unmatched serial would be empty and make stoul throw, so this cannot pass without a
    // number having been read.
    EXPECT_EQ(std::stoul(v.serial, nullptr, 16), 0u);
    // The data region starts on a cluster boundary counted from the disk's
    // start, except for the one sector an odd growth leaves it short.
    const uint64_t dataStart = c.start + v.reserved + 2 * v.fatSectors;
    // Distance up to the next boundary; the outer modulo turns a full cluster into 0. For the odd
    // start 2049 + 33 + 2 * 803 = 3688 = 461 * 8, distance 0; 3687 would give 1.
    EXPECT_LE((v.clusterSectors - dataStart % v.clusterSectors) % v.clusterSectors, 1u);

    // 3 MiB takes 768 clusters of 8 sectors or 6144 of one sector. At 128 entries a FAT sector,
    // the chain needs at least 6 or 48 of them, so the check reaches past the first FAT sector.
    const std::string payload = dir.file("payload.bin");
    ASSERT_EQ(runTool("dd", {"if=/dev/urandom", "of=" + payload, "bs=1M", "count=3", "status=none"})
                  .exitCode, 0);
    ASSERT_EQ(runTool("mcopy", {"-i", volume, payload, "::/payload.bin"}).exitCode, 0);
    const std::string back = dir.file("back.bin");
    ASSERT_EQ(runTool("mcopy", {"-i", volume, "::/payload.bin", back}).exitCode, 0);
    EXPECT_EQ(maketest::readBytes(back), maketest::readBytes(payload));
    fsck = runTool("fsck.fat", {"-n", volume});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  }
}

// A refused volume is refused before a byte is written; a volume running past
// the disk's end fails instead of passing as formatted.
TEST_F(Fat32FormatTest, RefusalsWriteNothingAndWriteErrorsFail) {
  ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
  const std::vector<uint8_t> before = maketest::readBytes(img);
  {
    testsupport::VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    platform::DiskHandle disk = platform::DiskHandle::open(stick.number(), platform::DiskAccess::All);
    ASSERT_TRUE(disk.isOpen());
    // Sectors 2048 to 68647 lie within the image's 131072, so this refusal is owed to the volume's
    // size and not to lack of room.
    EXPECT_FALSE(Fat32Formatter::formatFat32(disk, 2048, 66600));
    EXPECT_FALSE(Fat32Formatter::formatFat32(disk, 2048, 4177918ull * 64 + 32));
    EXPECT_FALSE(Fat32Formatter::formatFat32(disk, 2048, 1ull << 32));
    EXPECT_EQ(maketest::readBytes(img), before);

    const uint64_t diskSectors = 64 * kMiB / 512;
    // The plan table accepts this size at start 2048, but here only 100 sectors are left, fewer
    // than a single FAT of 800.
    EXPECT_FALSE(Fat32Formatter::formatFat32(disk, diskSectors - 100, 819200));
  }
}

}  // namespace
