// Whole lossless makes of virtual sticks, checked with the field's own readers:
// sfdisk for the table, ntfs-3g and ntfsfix for the kept data, fsck.fat and
// mtools for the boot partition, and QEMU's firmware for booting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/boot/boot_test_support.h"
#include "tests/lossless/lossless_fixture.h"
#include "disk/disk_drive.h"
#include "disk/lossless.h"
#include "maker/job_status.h"
#include "maker/stick_verify.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"

using namespace losslesstest;

namespace {

constexpr unsigned kTypeNtfs = 0x07;
constexpr unsigned kTypeHiddenFat32 = 0x1B;
const std::vector<int> kShrinkProgress = {3, 8, 15, 20, 40, 45, 50, 65, 95, 100};
const std::vector<int> kKeepProgress = {3, 8, 15, 40, 45, 50, 65, 95, 100};
// The populated stick's one partition, and its length once the make shrank it
// for the 1155 MiB the plan wants (and one cluster more).
constexpr uint64_t kPopulatedLength = 8 * kGiB - kMiB;
constexpr uint64_t kShrunkLength = kPopulatedLength - 1155 * kMiB - 4096;

// Attaches the image as a virtual stick, runs `how` with `package` on it and
// detaches it again before the caller reads the image back. Call through
// ASSERT_NO_FATAL_FAILURE.
void makeOnStick(const std::string& image, MakeRun (*how)(int, const std::string&),
                 const std::string& package, MakeRun& run) {
  testsupport::PrivateTempDir tmp(image.substr(0, image.rfind('/')) + "/tmp");
  testsupport::VirtualStick stick(image);
  ASSERT_GE(stick.number(), 0) << stick.error();
  run = how(stick.number(), package);
}

// A lossless make with the demo package that goes through, publishing
// `progress` and leaving `partitions` partitions, whose table sfdisk reads
// back.
void makeLossless(const std::string& image, const std::vector<int>& progress,
                  std::vector<Partition>& table, size_t partitions = 2) {
  MakeRun run;
  ASSERT_NO_FATAL_FAILURE(makeOnStick(image, runLosslessMake, demoPackage(), run));
  EXPECT_EQ(run.state, JobState::Succeeded);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.percents, progress);
  table = readTable(image);
  ASSERT_EQ(table.size(), partitions) << sfdiskDump(image);
}

// A writable copy of the shared 8 GiB stick.
void copyPopulatedStick(const std::string& image) {
  const std::string source = populatedStick();
  ASSERT_FALSE(source.empty());
  ASSERT_TRUE(copySparse(source, image));
}

// The boot partition at the end: clean for fsck.fat, the ISO's EFI program
// and the marker on it.
void expectBootPartition(const std::string& image, const Partition& boot) {
  testsupport::LoopGuard loop(image, boot.start, boot.length, true);
  ASSERT_TRUE(loop.ok());
  const testsupport::ToolResult fsck = testsupport::runTool("fsck.fat", {"-n", loop.path()});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const std::string at = image + "@@" + std::to_string(boot.start);
  const testsupport::ToolResult efi = testsupport::runTool("mdir", {"-b", "-i", at, "::/efi/boot"});
  EXPECT_NE(efi.output.find("bootx64.efi"), std::string::npos) << efi.output;
  const testsupport::ToolResult marker = testsupport::runTool("mtype", {"-i", at, "::/UPverify.txt"});
  EXPECT_EQ(marker.output, "请勿删除此文件！");
}

// Every package member lies in the boot area between the two partitions.
void expectMembersBetween(const std::string& image, const Partition& data, const Partition& boot) {
  const std::vector<boottest::TableEntry> table = boottest::readFileTable(image);
  ASSERT_FALSE(table.empty());
  for (const boottest::TableEntry& e : table) {
    SCOPED_TRACE(e.name);
    EXPECT_GE(uint64_t{e.firstSector} * 512, data.start + data.length);
    EXPECT_LE(uint64_t{e.firstSector} * 512 + e.size, boot.start);
  }
}

void expectCleanNtfs(const std::string& image, const Partition& data) {
  std::string out;
  EXPECT_EQ(ntfsfixCheck(image, data.start, data.length, &out), 0) << out;
  EXPECT_NE(out.find("alternate boot sector... OK"), std::string::npos) << out;
}

}  // namespace

// The shared 8 GiB stick: one NTFS partition filling the disk with a few
// thousand files. Shrunk, made, and booted in both firmwares.
TEST(LosslessBoot, ShrinksAFullStickKeepsEveryFileAndBoots) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_NO_FATAL_FAILURE(copyPopulatedStick(image));

  std::vector<Partition> table;
  ASSERT_NO_FATAL_FAILURE(makeLossless(image, kShrinkProgress, table));
  const Partition& data = table[0];
  const Partition& boot = table[1];
  // Data first, kept where it was and ending where the shrink cut it: the
  // 1155 MiB the plan wanted, and one cluster more.
  EXPECT_EQ(data.start, kMiB);
  EXPECT_EQ(data.type, kTypeNtfs);
  EXPECT_EQ(data.length, kShrunkLength);
  // The hidden FAT32 boot partition in the last 400 MiB, the boot area between.
  EXPECT_EQ(boot.start, 8 * kGiB - 400 * kMiB);
  EXPECT_EQ(boot.length, 400 * kMiB);
  EXPECT_EQ(boot.type, kTypeHiddenFat32);

  expectCleanNtfs(image, data);
  EXPECT_EQ(checkFiles(image, data.start, data.length, mixedFiles()), "");
  // The user's volume is not dressed: it keeps its own label.
  EXPECT_EQ(testsupport::blkidValue(image, data.start, "LABEL"), "DATA");
  expectBootPartition(image, boot);
  expectMembersBetween(image, data, boot);

  EXPECT_EQ(bootLine(image, "bios", kBiosLine), "");
  EXPECT_EQ(bootLine(image, "uefi", kUefiLine), "");
}

// One partition with at least 1145 MiB free behind it keeps its size.
TEST(LosslessMake, AppendKeepsAPartitionWithRoomBehindIt) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  const std::vector<FileSpec> files = fewFiles(10);
  ASSERT_EQ(makeNtfsStick(image, 3 * kGiB, kMiB, kGiB, files), "");

  std::vector<Partition> table;
  ASSERT_NO_FATAL_FAILURE(makeLossless(image, kKeepProgress, table));
  EXPECT_EQ(table[0].start, kMiB);
  EXPECT_EQ(table[0].length, kGiB);
  EXPECT_EQ(table[0].type, kTypeNtfs);
  EXPECT_EQ(table[1].start, 3 * kGiB - 400 * kMiB);
  EXPECT_EQ(table[1].type, kTypeHiddenFat32);
  expectCleanNtfs(image, table[0]);
  EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, files), "");
  expectBootPartition(image, table[1]);
  expectMembersBetween(image, table[0], table[1]);
}

// Two NTFS partitions of the user's with room behind them: both kept as they
// are, the boot area behind the second, the boot partition in slot 3; the
// stick reads back whole against the package. A second make takes that
// boot partition again and leaves the user's partitions alone.
TEST(LosslessMake, AppendBehindTwoPartitionsOfTheUsersAndVerify) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  const Partition kept[] = {{kMiB, 512 * kMiB, kTypeNtfs}, {513 * kMiB, 512 * kMiB, kTypeNtfs}};
  const std::vector<FileSpec> files[] = {fewFiles(21), fewFiles(22)};
  ASSERT_TRUE(testsupport::makeSparseImage(image, 3 * kGiB));
  ASSERT_TRUE(testsupport::partitionImage(image, "label: dos\nstart=2048, size=1048576, type=7\n"
                                                 "start=1050624, size=1048576, type=7\n"));
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        testsupport::formatRegion(image, kept[i].start, kept[i].length, testsupport::FileSystem::Ntfs, "DATA"));
    ASSERT_EQ(addFiles(image, kept[i].start, kept[i].length, files[i]), "");
  }

  for (const char* make : {"first make", "made again"}) {
    SCOPED_TRACE(make);
    std::vector<Partition> table;
    ASSERT_NO_FATAL_FAILURE(makeLossless(image, kKeepProgress, table, 3));
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(table[i].start, kept[i].start);
      EXPECT_EQ(table[i].length, kept[i].length);
      EXPECT_EQ(table[i].type, kTypeNtfs);
      expectCleanNtfs(image, table[i]);
      EXPECT_EQ(checkFiles(image, kept[i].start, kept[i].length, files[i]), "");
    }
    EXPECT_EQ(table[2].start, 3 * kGiB - 400 * kMiB);
    EXPECT_EQ(table[2].type, kTypeHiddenFat32);
    expectBootPartition(image, table[2]);
    expectMembersBetween(image, table[1], table[2]);

    testsupport::VirtualStick stick(image);
    ASSERT_GE(stick.number(), 0) << stick.error();
    std::vector<std::string> failed;
    EXPECT_TRUE(verifyStick(stick.number(), demoPackage(), [&failed](const StickCheck& c) {
      if (!c.ok) failed.push_back(c.what + ": " + c.detail);
    }));
    EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  }
}

// A stick without partitions gets the standard make's layout, its data
// partition formatted NTFS.
TEST(LosslessMake, EmptyStickGetsTheStandardLayout) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_TRUE(testsupport::makeSparseImage(image, 3 * kGiB));

  std::vector<Partition> table;
  ASSERT_NO_FATAL_FAILURE(makeLossless(image, kKeepProgress, table));
  EXPECT_EQ(table[0].start, kMiB);
  EXPECT_EQ(table[0].length, 3 * kGiB - 1155 * kMiB);
  EXPECT_EQ(table[1].start, 3 * kGiB - 400 * kMiB);
  EXPECT_EQ(table[1].type, kTypeHiddenFat32);
  EXPECT_EQ(testsupport::blkidValue(image, table[0].start, "TYPE"), "ntfs");
  expectBootPartition(image, table[1]);
  expectMembersBetween(image, table[0], table[1]);
}

// A stick made by the standard make: its data stays, its boot partition and
// boot area are made afresh.
TEST(LosslessMake, ReplaceRemakesTheBootPartsOfAMadeStick) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_TRUE(testsupport::makeSparseImage(image, 3 * kGiB));
  MakeRun standard;
  ASSERT_NO_FATAL_FAILURE(makeOnStick(image, runStandardMake, demoPackage(), standard));
  ASSERT_EQ(standard.state, JobState::Succeeded);
  const std::vector<Partition> made = readTable(image);
  ASSERT_EQ(made.size(), 2u) << sfdiskDump(image);
  const std::vector<FileSpec> files = fewFiles(20);
  ASSERT_EQ(addFiles(image, made[0].start, made[0].length, files), "");
  // Something the fresh boot partition must no longer hold.
  const std::string stale = dir.file("stale.txt");
  ASSERT_TRUE(boottest::writeFile(stale, {'o', 'l', 'd'}));
  const std::string at = image + "@@" + std::to_string(made[1].start);
  ASSERT_EQ(testsupport::runTool("mcopy", {"-i", at, stale, "::/stale.txt"}).exitCode, 0);

  std::vector<Partition> table;
  ASSERT_NO_FATAL_FAILURE(makeLossless(image, kKeepProgress, table));
  EXPECT_EQ(table[0].start, made[0].start);
  EXPECT_EQ(table[0].length, made[0].length);
  EXPECT_EQ(table[1].start, made[1].start);
  EXPECT_EQ(table[1].length, made[1].length);
  EXPECT_EQ(table[1].type, kTypeHiddenFat32);
  EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, files), "");
  expectBootPartition(image, table[1]);
  EXPECT_NE(testsupport::runTool("mtype", {"-i", at, "::/stale.txt"}).exitCode, 0);
  expectMembersBetween(image, table[0], table[1]);
}

// A lossless make that fails, on a stick with one NTFS partition of `length`
// at `start` on a disk of `size` holding fewFiles(seed) (size 0: a copy of the
// shared populated stick), and what it leaves behind.
struct FailureCase {
  const char* what;
  uint64_t size;
  uint64_t start;
  uint64_t length;
  uint32_t seed;
  enum {
    NoRoom,            // the stick's own layout leaves no room
    FilledVolume,      // files up to the volume's last cluster
    ShrinkRefused,     // the file system shrink is refused
    LastTableRefused,  // the shrink and the boot-only table go through, the final table is refused
    SevenZipFails,     // 7-Zip lists the ISO and fails to unpack it onto the boot partition
  } cause;
  bool polled;  // started and polled as the window does, else the worker alone
  int code;
  std::vector<int> percents;
  enum {
    Unchanged,    // byte for byte
    SameTable,    // the table the stick came with, every file readable
    ShrunkTable,  // that table with the first partition at its shrunk length, every file readable
  } leaves;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class LosslessMakeFailure : public ::testing::TestWithParam<FailureCase> {};

// Refusals before anything is written leave the stick as it was; failures
// after the first write put the table the stick came with back, with the
// first partition at its shrunk length when the shrink was done.
TEST_P(LosslessMakeFailure, EndsWithItsCodeAndKeepsTheFiles) {
  const FailureCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  const bool populated = c.size == 0;
  const std::vector<FileSpec> files = populated ? mixedFiles() : fewFiles(c.seed);
  const uint64_t start = populated ? kMiB : c.start;
  uint64_t length = populated ? kPopulatedLength : c.length;
  if (populated) {
    ASSERT_NO_FATAL_FAILURE(copyPopulatedStick(image));
  } else {
    ASSERT_EQ(makeNtfsStick(image, c.size, start, length, files), "");
  }

  std::unique_ptr<testsupport::FaultGuard> fault;
  std::unique_ptr<testsupport::FailingSevenZip> sevenZip;
  switch (c.cause) {
    case FailureCase::NoRoom:
      break;
    case FailureCase::FilledVolume: {
      ASSERT_GT(fillVolume(image, start, length, "filler.bin", 31), 50 * kMiB);
      std::string owner;
      ASSERT_TRUE(lastClusterInUse(image, start, length, &owner)) << owner;
      break;
    }
    case FailureCase::ShrinkRefused:
      fault = std::make_unique<testsupport::FaultGuard>(platform::Fault::RefuseShrinkCommit);
      break;
    case FailureCase::LastTableRefused:
      fault = std::make_unique<testsupport::FaultGuard>(platform::Fault::RefuseSetLayout, 2);
      break;
    case FailureCase::SevenZipFails:
      sevenZip = std::make_unique<testsupport::FailingSevenZip>(dir.file("fakes"));
      ASSERT_TRUE(sevenZip->ok());
      break;
  }
  const std::string digest = imageDigest(image);
  const std::string table = sfdiskDump(image);

  MakeRun run;
  ASSERT_NO_FATAL_FAILURE(makeOnStick(image, c.polled ? runLosslessMake : runLosslessWorker, demoPackage(), run));
  fault.reset();
  sevenZip.reset();
  EXPECT_EQ(run.state, JobState::Failed);
  EXPECT_EQ(run.code, c.code);
  EXPECT_EQ(run.percents, c.percents);

  switch (c.leaves) {
    case FailureCase::Unchanged:
      EXPECT_EQ(imageDigest(image), digest);
      return;
    case FailureCase::SameTable:
      EXPECT_EQ(sfdiskDump(image), table);
      break;
    case FailureCase::ShrunkTable: {
      const std::vector<Partition> after = readTable(image);
      ASSERT_EQ(after.size(), 1u) << sfdiskDump(image);
      EXPECT_EQ(after[0].start, start);
      EXPECT_EQ(after[0].type, kTypeNtfs);
      EXPECT_EQ(after[0].length, kShrunkLength);
      length = kShrunkLength;
      break;
    }
  }
  expectCleanNtfs(image, Partition{start, length, kTypeNtfs});
  EXPECT_EQ(checkFiles(image, start, length, files), "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LosslessMakeFailure,
    ::testing::Values(
        // 1200 MiB with a 100 MiB first partition: the plan shrinks it by 56
        // MiB, accepting 47. An empty volume has about 50 MiB free behind the
        // MFT mirror in its middle; one filled up to its last cluster has none.
        FailureCase{"first partition at sector 63", 1200 * kMiB, 63 * 512, 100 * kMiB, 30, FailureCase::NoRoom,
                    false, 1, {3, 8}, FailureCase::Unchanged},
        FailureCase{"files reach the last cluster", 1200 * kMiB, kMiB, 100 * kMiB, 30, FailureCase::FilledVolume,
                    false, 1, {3, 8, 15}, FailureCase::Unchanged},
        FailureCase{"file system shrink refused", 0, 0, 0, 0, FailureCase::ShrinkRefused, false, 1, {3, 8, 15},
                    FailureCase::SameTable},
        FailureCase{"final table refused after the shrink", 0, 0, 0, 0, FailureCase::LastTableRefused, true, 3,
                    {3, 8, 15, 20, 40, 45, 50, 65}, FailureCase::ShrunkTable},
        FailureCase{"7-Zip fails without a shrink", 3 * kGiB, kMiB, kGiB, 40, FailureCase::SevenZipFails, true, 8,
                    {3, 8, 15, 40, 45, 50}, FailureCase::SameTable}),
    testsupport::RowName());

// A failure whose clean-up fails as well: the job still says why it failed
// first, and names the failed clean-up on a line of its own below.
TEST(LosslessMake, AFailedCleanUpKeepsTheFirstReason) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_EQ(makeNtfsStick(image, 3 * kGiB, kMiB, kGiB, fewFiles(41)), "");
  // 7-Zip lists the ISO before the first write and fails to unpack it onto
  // the boot partition; the boot-only table went through, putting the old
  // one back is refused.
  testsupport::FailingSevenZip sevenZip(dir.file("fakes"));
  ASSERT_TRUE(sevenZip.ok());

  MakeRun run;
  {
    testsupport::FaultGuard refused(platform::Fault::RefuseSetLayout, 1);
    makeOnStick(image, runLosslessWorker, demoPackage(), run);
  }
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(run.code, 8);
  const std::string reason = jobReason();
  EXPECT_EQ(reason.rfind("向UEFI启动分区解压启动文件失败（结果代码 8", 0), 0u) << reason;
  const size_t cleanup = reason.find("\n清理时也失败：put the partition table of disk ");
  ASSERT_NE(cleanup, std::string::npos) << reason;
  EXPECT_NE(reason.find("refused (fault injected)", cleanup), std::string::npos) << reason;
  // The unpack's own detail comes first, untouched by the clean-up's.
  EXPECT_EQ(reason.substr(0, cleanup).find("fault injected"), std::string::npos) << reason;
}

// The made-stick marker as docs/lossless.md lays it down: found when its four
// figures match the table, not when one of them differs, and never on a
// stick this system made.
TEST(MadeStickMarker, ReadFromTheSectorBeforeTheSecondPartition) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_TRUE(testsupport::makeSparseImage(image, 2 * kGiB));
  ASSERT_TRUE(testsupport::partitionImage(
      image, "label: dos\nstart=2048, size=1048576, type=7\nstart=2097152, size=819200, type=1b\n"));
  const uint64_t figures[4] = {kMiB, 512 * kMiB, kGiB, 400 * kMiB};
  auto markerSector = [&](uint64_t secondLength) {
    std::vector<uint8_t> sector(512, 0);
    const uint32_t value = lossless::kMarkerValue;
    std::memcpy(&sector[lossless::marker::kValue], &value, 4);
    std::memcpy(&sector[lossless::marker::kFirstStart], &figures[0], 8);
    std::memcpy(&sector[lossless::marker::kFirstLength], &figures[1], 8);
    std::memcpy(&sector[lossless::marker::kSecondStart], &figures[2], 8);
    std::memcpy(&sector[lossless::marker::kSecondLength], &secondLength, 8);
    return sector;
  };
  const uint64_t markerAt = kGiB / 512 - 1;
  const struct {
    const char* name;
    std::vector<uint8_t> sector;
    bool made;
  } cases[] = {
      {"no marker", std::vector<uint8_t>(512, 0), false},
      {"marker matching the table", markerSector(figures[3]), true},
      {"second length differs", markerSector(figures[3] + 4096), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(boottest::writeSectors(image, markerAt, c.sector));
    testsupport::VirtualStick stick(image);
    ASSERT_GE(stick.number(), 0) << stick.error();
    DiskDrive disk;
    ASSERT_TRUE(disk.probe(stick.number(), false));
    EXPECT_EQ(disk.isMadeLosslessStick(), c.made);
  }
}
