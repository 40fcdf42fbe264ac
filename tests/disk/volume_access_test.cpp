// lockVolumes, releaseVolumes, freeDriveLetters, mountPartition, and the
// format tool on virtual sticks.
#include <gtest/gtest.h>


#include "disk/disk_drive.h"
#include "disk/volume_access.h"
#include "platform/files.h"
#include "platform/partition_files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/volume.h"
#include "tests/disk/disk_test_util.h"

using disktest::Image;
using disktest::kMiB;
using testsupport::FileSystem;
using testsupport::VirtualStick;

namespace {

std::string rootOf(char letter) { return std::string(1, letter) + ":\\"; }

// Two volumes: NTFS at 1 MiB (20 MiB), FAT32 behind it.
struct TwoVolumeStick {
  Image img{96 * kMiB};
  std::unique_ptr<VirtualStick> stick;
  TwoVolumeStick() {
    img.partition("label: dos\nstart=2048, size=40960, type=7\nstart=43008, type=c\n");
    img.format(2048, 40960, FileSystem::Ntfs, "DATA");
    img.format(43008, 196608 - 43008, FileSystem::Fat32, "BOOT");
    stick = std::make_unique<VirtualStick>(img.path);
  }
};

}  // namespace

TEST(LockVolumes, HoldsEachVolumeOnceAndReleaseLeavesItUsable) {
  TwoVolumeStick s;
  ASSERT_GE(s.stick->number(), 0) << s.stick->error();
  DiskDrive d;
  ASSERT_TRUE(d.probe(s.stick->number(), true));
  ASSERT_EQ(d.partitionCount(), 2);
  const char ntfs = disktest::letterOf(d.entryByNumber(1)), fat = disktest::letterOf(d.entryByNumber(2));
  ASSERT_NE(ntfs, 0);
  ASSERT_NE(fat, 0);

  VolumeAccess volumes(d.model());
  EXPECT_TRUE(volumes.lockVolumes());
  EXPECT_EQ(volumes.heldCount(), 2u);
  EXPECT_TRUE(volumes.lockVolumes());
  EXPECT_EQ(volumes.heldCount(), 2u);

  // The hold is real: nobody else locks the volume or reaches its files.
  platform::VolumeHandle other = platform::VolumeHandle::open(d.model().entries[0].volumePath);
  ASSERT_TRUE(other.isOpen());
  EXPECT_FALSE(other.lock());
  EXPECT_FALSE(platform::PartitionFiles::open(s.stick->number(), 1).isOpen());

  EXPECT_TRUE(volumes.releaseVolumes());
  EXPECT_EQ(volumes.heldCount(), 0u);
  EXPECT_TRUE(other.lock());
  EXPECT_TRUE(other.unlock());

  // Usable again: files go onto both volumes, and the next lock and release
  // finishes their routes so that independent readers find them.
  for (int p : {1, 2}) {
    platform::PartitionFiles files = platform::PartitionFiles::open(s.stick->number(), p);
    EXPECT_TRUE(files.writeFile("after.txt", p == 1 ? "ntfs" : "fat", platform::FileCreation::CreateNew))
        << platform::lastError();
  }
  volumes.lockVolumes();
  volumes.releaseVolumes();
  testsupport::ToolResult t = testsupport::runTool(
      "mtype", {"-i", s.img.path + "@@" + std::to_string(43008 * 512), "::/after.txt"});
  EXPECT_EQ(t.output, "fat");
  testsupport::LoopGuard part(s.img.path, 2048 * 512, 40960 * 512, true);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(testsupport::runTool("ntfscat", {part.path(), "after.txt"}).output, "ntfs");
}

TEST(LockVolumes, NothingToHoldWithoutVolumes) {
  Image img(32 * kMiB);
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  DiskDrive d;
  ASSERT_TRUE(d.probe(stick.number(), true));
  VolumeAccess volumes(d.model());
  EXPECT_TRUE(volumes.lockVolumes());
  EXPECT_EQ(volumes.heldCount(), 0u);
  EXPECT_TRUE(volumes.releaseVolumes());
  EXPECT_TRUE(d.model().entries.empty());
}

TEST(MountPartition, TakesTheFirstFreeLetterAndCopesWithNone) {
  TwoVolumeStick s;
  ASSERT_GE(s.stick->number(), 0) << s.stick->error();
  DiskDrive d;
  ASSERT_TRUE(d.probe(s.stick->number(), true));
  char freeLetters[24];
  int freeCount = DiskDrive::freeDriveLetters(freeLetters);
  ASSERT_GT(freeCount, 1);
  for (int i = 0; i < freeCount; ++i) {
    EXPECT_NE(freeLetters[i], 'C');  // the system's
    EXPECT_NE(freeLetters[i], disktest::letterOf(d.entryByNumber(1)));
  }

  // Letter 0: the first free letter becomes a second mount point of the volume.
  EXPECT_TRUE(d.mountPartition(1, 0));
  EXPECT_EQ(platform::driveType(rootOf(freeLetters[0])), platform::kDriveRemovable);
  platform::VolumeInformation info;
  ASSERT_TRUE(platform::getVolumeInformation(d.model().entries[0].volumePath + "\\", info));
  EXPECT_EQ(info.label, "DATA");

  // Take every remaining letter; mountPartition still says true.
  for (int i = 1; i < freeCount; ++i)
    ASSERT_TRUE(platform::setVolumeMountPoint(rootOf(freeLetters[i]), d.model().entries[0].volumePath + "\\"));
  char none[24];
  EXPECT_EQ(DiskDrive::freeDriveLetters(none), 0);
  const char before = disktest::letterOf(d.entryByNumber(2));
  EXPECT_TRUE(d.mountPartition(2, 0));
  d.probe(s.stick->number(), true);
  EXPECT_EQ(disktest::letterOf(d.entryByNumber(2)), before);

  EXPECT_FALSE(d.mountPartition(9, 'X'));  // no such partition
}

// The call returns when the tool ended, with its writes on the stick.
TEST(FormatVolume, FormatsTheVolumeByTheTimeItReturns) {
  struct Case {
    bool fat32;
    const char* type;
  };
  for (Case c : {Case{false, "ntfs"}, Case{true, "vfat"}}) {
    SCOPED_TRACE(c.type);
    TwoVolumeStick s;
    ASSERT_GE(s.stick->number(), 0) << s.stick->error();
    DiskDrive d;
    ASSERT_TRUE(d.probe(s.stick->number(), true));
    ASSERT_TRUE(d.formatPartition(2, c.fat32)) << platform::lastError();  // the FAT32 volume

    const uint64_t offset = 43008ull * 512;
    EXPECT_EQ(testsupport::blkidValue(s.img.path, offset, "TYPE"), c.type);
    if (c.fat32) {
      EXPECT_EQ(testsupport::blkidValue(s.img.path, offset, "VERSION"), "FAT32");
      testsupport::LoopGuard part(s.img.path, offset, 0, true);
      EXPECT_EQ(testsupport::runTool("fsck.fat", {"-n", part.path()}).exitCode, 0);
    }
    // The boot sector carries the partition's start as its hidden sectors.
    std::vector<uint8_t> boot = disktest::readBytes(s.img.path, offset, 512);
    uint32_t hidden = boot[28] | boot[29] << 8 | boot[30] << 16 | static_cast<uint32_t>(boot[31]) << 24;
    EXPECT_EQ(hidden, 43008u);
    // The first volume is untouched.
    EXPECT_EQ(testsupport::blkidValue(s.img.path, 2048 * 512, "LABEL"), "DATA");
  }
}

TEST(FormatVolume, RefusesAPartitionWithoutVolume) {
  TwoVolumeStick s;
  ASSERT_GE(s.stick->number(), 0) << s.stick->error();
  DiskDrive d;
  ASSERT_TRUE(d.probe(s.stick->number(), true));
  EXPECT_FALSE(d.formatPartition(3, false));
}
