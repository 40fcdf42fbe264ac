// A stick that carries a shrink journal it was never given: whoever handed
// the stick over (or wrote its image) chose every byte of the header and the
// undo area. Listing the sticks as root must not write such a journal's
// ranges over the stick's table, nor underneath a file system mounted from
// the stick. A journal a make left behind must not undo what the user wrote
// on the stick since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/shrink_journal.h"
#include "formats/ntfs_volume.h"
#include "maker/stick_list.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kStick = 64 * kMiB;
constexpr uint64_t kPartStart = kMiB;
// A writer no live process has.
constexpr uint32_t kDeadWriter = 4194000;

std::string deviceOf(int diskNumber) {
  UsbDeviceRecord sticks[16];
  const int n = listUsbDevices(sticks, 16);
  for (int i = 0; i < n; ++i)
    if (sticks[i].diskNumber == diskNumber) return sticks[i].devicePath;
  return std::string();
}

struct Case {
  const char* name;
  uint64_t rangeOffset;  // what the planted journal "restores"
  bool mounted;          // the NTFS partition mounted from the stick's device
};

}  // namespace

TEST(PlantedShrinkJournal, TheListingWritesNeitherTheTableNorUnderAMountedVolume) {
  const Case cases[] = {
      {"a range over sector 0, the partition table", 0, false},
      {"a range inside the volume while it is mounted", kPartStart + 64 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(image, kStick));
    ASSERT_TRUE(testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n"));
    ASSERT_TRUE(testsupport::formatRegion(image, kPartStart, kStick - kPartStart, testsupport::FileSystem::Ntfs));
    const std::vector<uint8_t> before = testsupport::imageBytes(image, c.rangeOffset, 4096);
    ASSERT_EQ(before.size(), 4096u);

    // The planted journal: its undo area holds 0xCC for the range, in the
    // volume's tail; the writer is a process that is gone.
    const std::vector<shrinkjournal::Range> ranges{{c.rangeOffset, 4096}};
    {
      testsupport::VirtualStick planter(image);
      ASSERT_GE(planter.number(), 0) << planter.error();
      ASSERT_TRUE(testsupport::fillImage(image, c.rangeOffset, 4096, 0xCC));
      ASSERT_TRUE(shrinkjournal::save(planter.number(), kStick, kDeadWriter, ranges, 40 * kMiB, 48 * kMiB))
          << platform::lastError();
    }
    ASSERT_TRUE(testsupport::fillImage(image, c.rangeOffset, 4096, 0));
    // What the stick holds there now, the planted bytes aside.
    const int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, before.data(), before.size(), static_cast<off_t>(c.rangeOffset)), 4096);
    close(fd);

    testsupport::VirtualStick stick(image);
    ASSERT_GE(stick.number(), 0) << stick.error();
    const std::string device = deviceOf(stick.number());
    ASSERT_FALSE(device.empty());
    std::unique_ptr<testsupport::LoopGuard> part;
    std::unique_ptr<testsupport::MountGuard> mount;
    if (c.mounted) {
      part.reset(new testsupport::LoopGuard(device, kPartStart, kStick - kPartStart));
      ASSERT_TRUE(part->ok());
      const std::string at = dir.file("mnt");
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      ASSERT_TRUE(testsupport::mountNtfsReadOnly(part->path(), at));
      mount.reset(new testsupport::MountGuard(at));
    }

    UsbDeviceRecord table[16];
    listSticks(table, 16);

    EXPECT_EQ(testsupport::imageBytes(image, c.rangeOffset, 4096), before)
        << "the listing wrote the planted journal's bytes over the stick";
  }
}

// The journal of a make that died before its shrink wrote anything (the
// volume kept its size), and the user goes on: the stick is written on
// another computer. The next listing as root must not put the volume's
// metadata back as it was before those writes.
TEST(LeftShrinkJournal, TheNextListingKeepsWhatTheUserWroteSince) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_TRUE(testsupport::makeSparseImage(image, kStick));
  ASSERT_TRUE(testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n"));
  ASSERT_TRUE(testsupport::formatRegion(image, kPartStart, kStick - kPartStart, testsupport::FileSystem::Ntfs));

  // What the shrink would change: the start of $MFT and its mirror, kept as
  // they are now.
  const std::vector<uint8_t> boot = testsupport::imageBytes(image, kPartStart, 512);
  ASSERT_EQ(boot.size(), 512u);
  ntfs::BootFields f;
  ASSERT_TRUE(ntfs::parseBootSector(boot.data(), f));
  const uint64_t mft = kPartStart + f.mftCluster * f.bytesPerCluster;
  const uint64_t mirror = kPartStart + f.mftMirrorCluster * f.bytesPerCluster;
  {
    testsupport::VirtualStick maker(image);
    ASSERT_GE(maker.number(), 0) << maker.error();
    ASSERT_TRUE(shrinkjournal::save(maker.number(), kStick, kDeadWriter, {{mft, 256 * 1024}, {mirror, 4096}}, 40 * kMiB, 48 * kMiB))
        << platform::lastError();
  }

  // Elsewhere, the user writes a file on the stick.
  const std::string at = dir.file("mnt");
  ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
  {
    testsupport::LoopGuard part(image, kPartStart, kStick - kPartStart);
    ASSERT_TRUE(part.ok());
    ASSERT_EQ(testsupport::runTool("ntfs-3g", {part.path(), at}).exitCode, 0);
    testsupport::MountGuard mount(at);
    const int fd = open((at + "/written-later.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "kept", 4), 4);
    close(fd);
  }

  {
    testsupport::VirtualStick stick(image);
    ASSERT_GE(stick.number(), 0) << stick.error();
    UsbDeviceRecord table[16];
    listSticks(table, 16);
  }

  testsupport::LoopGuard part(image, kPartStart, kStick - kPartStart, true);
  ASSERT_TRUE(part.ok());
  ASSERT_TRUE(testsupport::mountNtfsReadOnly(part.path(), at)) << platform::lastError();
  testsupport::MountGuard mount(at);
  struct stat st {};
  EXPECT_EQ(stat((at + "/written-later.txt").c_str(), &st), 0)
      << "the listing put the volume's metadata back over a file written since the journal";
}
