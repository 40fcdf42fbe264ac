// A stick that dies while the job runs: the block recorder fails every read,
// write and flush from a chosen write on, as when the plug is pulled. The job
// must end with a failure and its reason, never "制作完成", and leave no loop
// device or mount behind; plugged in again, a lossless stick still holds the
// user's files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/crash/crash_checks.h"
#include "tests/crash/recorded_stick.h"
#include "tests/lossless/lossless_fixture.h"
#include "tests/support/test_support.h"

using namespace crashtest;
using namespace losslesstest;

TEST(DyingStick, EveryJobFailsWithItsReasonAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool madeStart;  // the start stick is a made one
    bool lossless;   // the user's files must survive
    int failFrom;    // writes that still land
  };
  const std::string package = demoPackage();
  const std::vector<std::string> lossless{"make", "--lossless", "--package", package, "--stick-image", kRecordedImage};
  const std::vector<std::string> standard{"make", "--yes", "--package", package, "--stick-image", kRecordedImage};
  const std::vector<std::string> xp{"--windows-xp", "make", "--yes", "--package", package, "--stick-image",
                                    kRecordedImage};
  const std::vector<std::string> reset{"reset", "--yes", "--stick-image", kRecordedImage};
  const Case cases[] = {
      {"lossless make, in the shrink", lossless, false, true, 4},
      {"lossless make, in the boot partition", lossless, false, true, 80},
      {"standard make", standard, false, false, 30},
      {"reset", reset, true, false, 5},
      {"Windows XP make", xp, false, false, 30},
  };
  const std::vector<FileSpec> files = fewFiles(260);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    testsupport::PrivateTempDir isoDir(dir.path());
    const std::string start = dir.file("start.img");
    ASSERT_TRUE(testsupport::makeSparseImage(start, 2 * kGiB));
    ASSERT_TRUE(testsupport::partitionImage(start, "label: dos\nstart=2048, type=7\n"));
    ASSERT_TRUE(testsupport::formatRegion(start, kMiB, 512 * kMiB, testsupport::FileSystem::Ntfs, "DATA"));
    ASSERT_EQ(addFiles(start, kMiB, 512 * kMiB, files), "");
    ASSERT_EQ(growNtfs(start, kMiB, 2 * kGiB - kMiB), "");
    if (c.madeStart) {
      const testsupport::ToolResult made = cli({"make", "--yes", "--package", package, "--stick-image", start});
      ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    const std::string where = dir.file("recording");
    mkdir(where.c_str(), 0700);
    RecordedStick stick(where, start, c.failFrom);
    ASSERT_EQ(stick.error(), "");
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == kRecordedImage) a = stick.path();
    const testsupport::ToolResult run = cli(args);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("制作完成"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.find("失败") != std::string::npos) << run.output;
    EXPECT_EQ(testsupport::loopDevicesBackedUnder(dir.path()), std::vector<std::string>());
    std::vector<std::string> mounts = testsupport::mountsUnder(dir.path());
    mounts.erase(std::remove(mounts.begin(), mounts.end(), where + "/mnt"), mounts.end());
    EXPECT_EQ(mounts, std::vector<std::string>());
    EXPECT_EQ(stick.stop(), "");

    if (!c.lossless) continue;
    // Plugged in again (healthy): the next start puts the stick right.
    const std::string image = stick.backingPath();
    const testsupport::ToolResult listed = cli({"list", "--stick-image", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    const std::vector<Partition> table = readTable(image);
    ASSERT_FALSE(table.empty()) << sfdiskDump(image);
    EXPECT_EQ(table[0].start, kMiB);
    EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, files), "");
  }
}
