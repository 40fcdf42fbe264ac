// Whole lossless makes of virtual sticks, checked with the field's own readers:
// sfdisk for the table, ntfs-3g and ntfsfix for the kept data, fsck.fat and
// mtools for the boot partition, and QEMU's firmware for booting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <cstring>
#include <string>
#include <vector>

#include "tests/boot/boot_test_support.h"
#include "tests/lossless/lossless_fixture.h"
#include "disk/disk_drive.h"
#include "disk/lossless.h"
#include "maker/job_status.h"
#include "platform/fault_injection.h"
#include "tests/support/test_support.h"

using namespace losslesstest;

namespace {

constexpr unsigned kTypeNtfs = 0x07;
constexpr unsigned kTypeHiddenFat32 = 0x1B;
const std::vector<int> kShrinkProgress = {3, 8, 15, 20, 40, 45, 50, 65, 95, 100};
const std::vector<int> kKeepProgress = {3, 8, 15, 40, 45, 50, 65, 95, 100};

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
// `progress` and leaving two partitions, whose table sfdisk reads back.
void makeLossless(const std::string& image, const std::vector<int>& progress,
                  std::vector<Partition>& table) {
  MakeRun run;
  ASSERT_NO_FATAL_FAILURE(makeOnStick(image, runLosslessMake, demoPackage(), run));
  EXPECT_EQ(run.state, 1);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.percents, progress);
  table = readTable(image);
  ASSERT_EQ(table.size(), 2u) << sfdiskDump(image);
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
  EXPECT_EQ(data.length, 8 * kGiB - kMiB - 1155 * kMiB - 4096);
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
  ASSERT_EQ(standard.state, 1);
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

// Refusals before anything is written: the stick stays byte for byte. (The
// procedure alone: the window's poll would go on to decorate the volume.)
TEST(LosslessMake, NoRoomLeavesTheStickUnchanged) {
  struct Case {
    const char* name;
    uint64_t start;
    bool fill;  // files up to the volume's last cluster
    std::vector<int> progress;
  };
  // 1200 MiB with a 100 MiB first partition: the plan shrinks it by 56 MiB,
  // accepting 47. An empty volume has about 50 MiB free behind the MFT
  // mirror in its middle; one filled up to its last cluster has none.
  const Case cases[] = {
      {"first partition at sector 63", 63 * 512, false, {3, 8}},
      {"files reach the last cluster", kMiB, true, {3, 8, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    const uint64_t length = 100 * kMiB;
    ASSERT_EQ(makeNtfsStick(image, 1200 * kMiB, c.start, length, fewFiles(30)), "");
    if (c.fill) {
      ASSERT_GT(fillVolume(image, c.start, length, "filler.bin", 31), 50 * kMiB);
      std::string owner;
      ASSERT_TRUE(lastClusterInUse(image, c.start, length, &owner)) << owner;
    }
    const std::string before = imageDigest(image);

    MakeRun run;
    ASSERT_NO_FATAL_FAILURE(makeOnStick(image, runLosslessWorker, demoPackage(), run));
    EXPECT_EQ(run.state, -1);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.percents, c.progress);
    EXPECT_EQ(imageDigest(image), before);
  }
}

// Failures while the table lists only the boot partition: the table the
// stick came with is written back, with the first partition at its shrunk
// length when the shrink was done, and every file is readable.
TEST(LosslessMake, FailureAfterTheBootOnlyTablePutsTheTableBack) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_NO_FATAL_FAILURE(copyPopulatedStick(image));

  // The partition shrink and the boot-only table go through; the final
  // table write is refused.
  MakeRun run;
  {
    testsupport::FaultGuard refused(platform::Fault::RefuseSetLayout, 2);
    makeOnStick(image, runLosslessMake, demoPackage(), run);
  }
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(run.state, -1);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.percents, (std::vector<int>{3, 8, 15, 20, 40, 45, 50, 65}));

  const std::vector<Partition> table = readTable(image);
  ASSERT_EQ(table.size(), 1u) << sfdiskDump(image);
  EXPECT_EQ(table[0].start, kMiB);
  EXPECT_EQ(table[0].type, kTypeNtfs);
  EXPECT_EQ(table[0].length, 8 * kGiB - kMiB - 1155 * kMiB - 4096);
  expectCleanNtfs(image, table[0]);
  EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, mixedFiles()), "");
}

// A file system shrink refused: the partition is not cut either, and the
// stick keeps its table and files.
TEST(LosslessMake, RefusedShrinkLeavesThePartitionWhole) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_NO_FATAL_FAILURE(copyPopulatedStick(image));
  const std::string before = sfdiskDump(image);

  MakeRun run;
  {
    testsupport::FaultGuard refused(platform::Fault::RefuseShrinkCommit);
    makeOnStick(image, runLosslessWorker, demoPackage(), run);
  }
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.percents, (std::vector<int>{3, 8, 15}));
  EXPECT_EQ(sfdiskDump(image), before);
  const Partition data{kMiB, 8 * kGiB - kMiB, kTypeNtfs};
  expectCleanNtfs(image, data);
  EXPECT_EQ(checkFiles(image, data.start, data.length, mixedFiles()), "");
}

TEST(LosslessMake, FailureWithoutAShrinkPutsTheSameTableBack) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  const std::vector<FileSpec> files = fewFiles(40);
  ASSERT_EQ(makeNtfsStick(image, 3 * kGiB, kMiB, kGiB, files), "");
  const std::string before = sfdiskDump(image);
  // 7-Zip lists the ISO (the package check) and fails to unpack it once the
  // boot partition is formatted.
  testsupport::FailingSevenZip sevenZip(dir.file("fakes"));
  ASSERT_TRUE(sevenZip.ok());

  MakeRun run;
  makeOnStick(image, runLosslessMake, demoPackage(), run);
  EXPECT_EQ(run.state, -1);
  EXPECT_EQ(run.code, 8);
  EXPECT_EQ(sfdiskDump(image), before);
  EXPECT_EQ(checkFiles(image, kMiB, kGiB, files), "");
}

// The made-stick marker as docs/lossless.md lays it down: found when its four
// figures match the table, not when one of them differs, and never on a
// stick this system made.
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
