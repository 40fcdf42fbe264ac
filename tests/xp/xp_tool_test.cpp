// The formatting tool ZQV.dll: its command line, where it puts the boot area
// and the partition, and what it refuses.
#include <gtest/gtest.h>

#include "maker/boot_stick_maker.h"
#include "maker/job_status.h"
#include "maker/xp_make.h"
#include "platform/system.h"
#include "tests/support/test_support.h"
#include "tests/xp/xp_test_util.h"
#include "programs/xptool/xptool_args.h"
#include "programs/xptool/xptool_layout.h"

namespace {

using namespace std::chrono_literals;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

TEST(XpToolArguments, TakesTheTwoCommandLinesAndRefusesTheRest) {
  XpToolRequest r;
  std::string error;
  ASSERT_TRUE(parseXpToolArgs({"(hd3)", "format", "-f", "-e", "550m", "--archive", "/x/ZQV"}, r,
                              error)) << error;
  EXPECT_EQ(r.diskNumber, 3);
  EXPECT_FALSE(r.reset);
  EXPECT_EQ(r.reserveBytes, 550 * kMiB);
  EXPECT_EQ(r.archivePath, "/x/ZQV");
  ASSERT_TRUE(parseXpToolArgs({"(hd12)", "format", "-r", "-f"}, r, error)) << error;
  EXPECT_EQ(r.diskNumber, 12);
  EXPECT_TRUE(r.reset);

  const std::vector<std::vector<std::string>> refused = {
      {"(hd1)", "format", "-r"},                                   // no -f
      {"(hd1)", "format", "-f"},                                   // make without an archive
      {"(hd1)", "format", "-r", "-f", "--archive", "/x/ZQV"},      // reset with an archive
      {"(hd1)", "format", "-f", "-e", "lots", "--archive", "/x"},  // no size
      {"(hd1)", "format", "-f", "--archive"},                      // no value
      {"(hd1)", "wipe", "-r", "-f"},
      {"(hd20)", "format", "-r", "-f"},                            // past the last disk
      {"(hd-1)", "format", "-r", "-f"},
      {"hd1", "format", "-r", "-f"},
      {"(hd1)", "format", "-r", "-f", "-q"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(parseXpToolArgs(args, r, error)) << args[0] << " " << args[2];
    EXPECT_GE(error.size(), 5u);
  }
}

TEST(XpToolLayout, BootAreaFitsBeforeThePartitionThatEndsAtTheDiskEnd) {
  struct Case {
    const char* what;
    uint64_t diskSize;
    ArchiveShape archive;
    uint64_t reserve;
  } cases[] = {
      // A small package: the reserve decides.
      {"small", 4 * kGiB, {1, 149, 1992, {40643, 1019904}}, 550 * kMiB},
      // A package larger than the reserve: its members decide.
      {"large", 8 * kGiB, {2, 2000, 1433600, {700000, 300 * kMiB, 400 * kMiB}}, 550 * kMiB},
      // No reserve and a disk whose size is no multiple of 1 MiB.
      {"odd disk", 3 * kGiB + 7 * 512, {1, 70, 4000, {2000000}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StickPlan plan;
    std::string error;
    ASSERT_TRUE(planMake(c.diskSize, c.archive, c.reserve, plan, error)) << error;
    EXPECT_EQ(plan.partitionStart % kMiB, 0u);
    EXPECT_GE(plan.partitionStart, c.reserve);
    EXPECT_EQ(plan.partitionStart + plan.partitionLength, c.diskSize);
    // Members start behind the loader and the file table ...
    EXPECT_EQ(plan.membersStart, (68 + c.archive.tableSectors) * 512);
    EXPECT_EQ(plan.membersStart + plan.room, plan.partitionStart);
    // ... the writer takes the room only when it exceeds the package's area ...
    const uint64_t area =
        (uint64_t{c.archive.primarySectors} + c.archive.extendedSectors + 255) / 256 * 256;
    EXPECT_GT(plan.room, area * 512);
    // ... and every member fits in front of the partition, however they are placed.
    uint64_t sectors = std::max<uint64_t>(c.archive.primarySectors, plan.membersStart / 512);
    for (uint32_t size : c.archive.memberSizes) sectors += (size + 511) / 512;
    EXPECT_LE(sectors * 512, plan.partitionStart);
  }

  StickPlan plan;
  std::string error;
  EXPECT_FALSE(planMake(560 * kMiB, {1, 149, 1992, {40643}}, 550 * kMiB, plan, error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
  EXPECT_FALSE(planMake(3 * 1024 * kGiB, {1, 149, 1992, {40643}}, 550 * kMiB, plan, error));
  EXPECT_FALSE(planReset(4 * kMiB, plan, error));
  ASSERT_TRUE(planReset(kGiB + 512, plan, error));
  EXPECT_EQ(plan.partitionStart, kMiB);
  EXPECT_EQ(plan.partitionLength, kGiB + 512 - kMiB);
}

TEST(XpTool, RefusesTheSystemDiskAndTheJobFails) {
  platform::setWindowsXpOverride(true);
  BootStickMaker maker;  // the real tool beside the executable
  // Not even started: disk 0 is no stick the engine lists.
  StickChoice systemDisk;
  systemDisk.diskNumber = 0;
  maker.setStick(systemDisk);
  EXPECT_EQ(maker.startMake(true), StartResult::NotStarted);
  EXPECT_NE(jobReason().find("不是可移动U盘"), std::string::npos) << jobReason();
  platform::setWindowsXpOverride(false);

  const testsupport::ToolResult r =
      testsupport::runTool(maker.toolPath(), {"(hd0)", "format", "-r", "-f"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("never formatted"), std::string::npos) << r.output;
  // A disk that does not exist is refused the same way.
  const testsupport::ToolResult missing =
      testsupport::runTool(maker.toolPath(), {"(hd19)", "format", "-r", "-f"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("(hd19)"), std::string::npos) << missing.output;
}

}  // namespace
