// Lossless makes that do not end in order: vostrel-cli killed at the moments
// that matter (through its test crash points), and sticks the make must
// refuse. The user's files are checked through ntfs-3g, the table through
// sfdisk; the next start of vostrel-cli must put an interrupted make right.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "disk/make_journal.h"
#include "platform/linux/session/exit_cleanup.h"
#include "tests/lossless/lossless_fixture.h"
#include "tests/support/test_support.h"

using namespace losslesstest;
using testsupport::runTool;
using testsupport::ToolResult;

namespace {

constexpr unsigned kTypeNtfs = 0x07;
constexpr unsigned kTypeFat32 = 0x0B;
constexpr unsigned kTypeHiddenFat32 = 0x1B;
constexpr int kKilledStatus = 137;
constexpr uint64_t kStick = 3 * kGiB;

const std::string kCli = VOSTREL_CLI;

// A 3 GiB stick whose one NTFS partition fills it: the files go onto a
// 1536 MiB volume that then grows to volumeLength, by default the
// partition's end (a volume written from its front, with room to shrink into).
std::string makeShrinkableStick(const std::string& image, const std::vector<FileSpec>& files,
                                uint64_t volumeLength = kStick - kMiB) {
  if (!testsupport::makeSparseImage(image, kStick) ||
      !testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n") ||
      !testsupport::formatRegion(image, kMiB, 1536 * kMiB, testsupport::FileSystem::Ntfs, "DATA"))
    return "image, sfdisk or mkntfs failed";
  const std::string why = addFiles(image, kMiB, 1536 * kMiB, files);
  return why.empty() ? growNtfs(image, kMiB, volumeLength) : why;
}

// What the killed process left attached (its FUSE mounts go through its
// watcher) is gone before the next start looks at the image.
void waitForLeftovers(const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!testsupport::loopDevicesBackedUnder(dir).empty() || !testsupport::mountsUnder(dir).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

ToolResult cli(const std::vector<std::string>& args) { return runTool(kCli, args); }

ToolResult losslessMake(const std::string& image, const std::string& crash = std::string()) {
  std::vector<std::string> args{"make", "--lossless", "--package", demoPackage(), "--stick-image", image};
  if (!crash.empty()) args.insert(args.end(), {"--test-crash", crash});
  return cli(args);
}

bool journalOnStick(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t sector[512] = {};
  const bool read = fd >= 0 && pread(fd, sector, 512, journal::kSector * 512) == 512;
  if (fd >= 0) close(fd);
  journal::MakeJournal kept;
  return read && journal::decode(sector, kept);
}

// The user's NTFS partition at 1 MiB, as sfdisk lists it; null when none.
const Partition* dataPartition(const std::vector<Partition>& table) {
  for (const Partition& p : table)
    if (p.start == kMiB && p.type == kTypeNtfs) return &p;
  return nullptr;
}

}  // namespace

// Killed at each moment of the make: the table never lacks the user's
// partition and the files stay readable; the next start gives the stick its
// table back (one NTFS partition, listed for the lossless make again), and a
// lossless make then goes through.
TEST(InterruptedMake, KilledMakeKeepsThePartitionAndTheNextStartPutsItRight) {
  struct Case {
    const char* name;
    const char* crash;
    size_t partitionsLeft;  // what sfdisk lists right after the kill
    bool journal;           // whether the stick carries the journal then
    bool makeAgain;
    bool checkerWhole;  // whether ntfsfix finds the data volume whole right after the kill
  };
  // The table writes of a shrinking make: the cut of the shrunk partition,
  // the table with the boot partition in front of the user's, the final one.
  const Case cases[] = {
      {"after the file system shrink", "volume-resized:0", 1, false, true, true},
      {"after the partition cut", "table-written:0", 1, false, false, false},
      {"boot partition phase", "table-written:1", 2, true, true, false},
      {"after the final table", "table-written:2", 2, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    const std::vector<FileSpec> files = fewFiles(50);
    ASSERT_EQ(makeShrinkableStick(image, files), "");

    const ToolResult killed = losslessMake(image, c.crash);
    EXPECT_EQ(killed.exitCode, kKilledStatus) << killed.output;
    waitForLeftovers(dir.path());

    std::vector<Partition> table = readTable(image);
    EXPECT_EQ(table.size(), c.partitionsLeft) << sfdiskDump(image);
    const Partition* data = dataPartition(table);
    ASSERT_NE(data, nullptr) << sfdiskDump(image);
    EXPECT_EQ(checkFiles(image, data->start, data->length, files), "");
    EXPECT_EQ(journalOnStick(image), c.journal);
    if (c.checkerWhole) {
      // A shrunk volume in its old partition: checkers find its backup boot
      // sector where they look for it, in the partition's last sector.
      std::string out;
      EXPECT_EQ(ntfsfixCheck(image, data->start, data->length, &out), 0) << out;
      EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
    }
    if (c.partitionsLeft == 2) {
      // The boot partition at the end, in a slot of its own.
      const Partition& boot = table[0].start == kMiB ? table[1] : table[0];
      EXPECT_EQ(boot.start, kStick - 400 * kMiB);
      EXPECT_TRUE(boot.type == kTypeFat32 || boot.type == kTypeHiddenFat32);
    }

    // The next start: listing puts the interrupted make right.
    const ToolResult listed = cli({"list", "--stick-image", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("可无损制作"), std::string::npos) << listed.output;
    EXPECT_FALSE(journalOnStick(image));
    table = readTable(image);
    ASSERT_EQ(table.size(), 1u) << sfdiskDump(image);
    ASSERT_NE(dataPartition(table), nullptr) << sfdiskDump(image);
    EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, files), "");

    if (!c.makeAgain) continue;
    const ToolResult again = losslessMake(image);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    table = readTable(image);
    ASSERT_EQ(table.size(), 2u) << sfdiskDump(image);
    EXPECT_EQ(table[0].start, kMiB);
    EXPECT_LE(table[0].start + table[0].length, kStick - 1155 * kMiB);
    EXPECT_EQ(table[1].type, kTypeHiddenFat32);
    EXPECT_EQ(checkFiles(image, table[0].start, table[0].length, files), "");
    std::string out;
    EXPECT_EQ(ntfsfixCheck(image, table[0].start, table[0].length, &out), 0) << out;
  }
}

namespace {

// Flips one byte of the image at OFFSET.
bool flipByte(const std::string& image, uint64_t offset) {
  const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  uint8_t b = 0;
  const bool ok = fd >= 0 && pread(fd, &b, 1, static_cast<off_t>(offset)) == 1 && (b ^= 0x5A, true) &&
                  pwrite(fd, &b, 1, static_cast<off_t>(offset)) == 1;
  if (fd >= 0) close(fd);
  return ok;
}

uint64_t readLe64(const std::string& image, uint64_t offset) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  uint8_t b[8] = {};
  if (fd >= 0) {
    if (pread(fd, b, 8, static_cast<off_t>(offset)) != 8) std::memset(b, 0, sizeof b);
    close(fd);
  }
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

}  // namespace

// Sticks the make refuses before it writes anything: a second partition of
// the user's where the boot partition would go, a volume marked for a check,
// and volumes a format or resize cut short leaves behind (the backup boot
// sector or the MFT's mirror no longer agreeing). The reason reaches the
// terminal, and the listing does not offer a damaged volume for keeping.
TEST(InterruptedMake, RefusedSticksStayByteForByte) {
  enum class Damage { None, SecondPartition, MarkedForCheck, BackupBootSector, MftMirror };
  struct Case {
    const char* name;
    Damage damage;
    const char* reason;
  };
  const Case cases[] = {
      {"second partition of the user's", Damage::SecondPartition, ""},
      {"volume marked for a check", Damage::MarkedForCheck, "chkdsk"},
      {"backup boot sector differs", Damage::BackupBootSector, "备份引导扇区与引导扇区不一致"},
      {"MFT mirror differs", Damage::MftMirror, "主文件表与其镜像不一致"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    const std::vector<FileSpec> files = fewFiles(60);
    if (c.damage == Damage::SecondPartition) {
      // Both NTFS, the second one in the disk's last GiB, no room behind it.
      ASSERT_TRUE(testsupport::makeSparseImage(image, kStick));
      ASSERT_TRUE(testsupport::partitionImage(
          image, "label: dos\nstart=2048, size=4192256, type=7\nstart=4194304, type=7\n"));
      ASSERT_TRUE(testsupport::formatRegion(image, kMiB, 2047 * kMiB, testsupport::FileSystem::Ntfs, "ONE"));
      ASSERT_TRUE(testsupport::formatRegion(image, 2 * kGiB, kGiB, testsupport::FileSystem::Ntfs, "TWO"));
      ASSERT_EQ(addFiles(image, 2 * kGiB, kGiB, files), "");
    } else if (c.damage == Damage::MarkedForCheck) {
      ASSERT_EQ(makeShrinkableStick(image, files, kStick - kMiB - 100 * kMiB), "");
      // Grown to the partition's end by ntfsresize, which leaves the volume
      // marked for a check, as Windows marks one it found damaged.
      testsupport::LoopGuard loop(image, kMiB, kStick - kMiB);
      ASSERT_TRUE(loop.ok());
      const ToolResult r = runTool("ntfsresize", {"--force", "--no-progress-bar", loop.path()});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      const ToolResult info = runTool("ntfsinfo", {"-m", loop.path()});
      ASSERT_NE(info.output.find("scheduled for check"), std::string::npos) << info.output;
    } else {
      ASSERT_EQ(makeShrinkableStick(image, files, kStick - kMiB - 100 * kMiB), "");
      // The boot sector's fields: bytes per sector (0x0B), sectors per
      // cluster (0x0D), the volume's sectors (0x28), the mirror's cluster (0x38).
      const uint64_t head = readLe64(image, kMiB + 0x0B) & 0xFFFF;
      const uint64_t perCluster = readLe64(image, kMiB + 0x0D) & 0xFF;
      if (c.damage == Damage::BackupBootSector) {
        // The backup place holds the boot sector of another volume: its
        // serial number (0x48) differs.
        const uint64_t backup = kMiB + readLe64(image, kMiB + 0x28) * head;
        const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> sector(head);
        ASSERT_EQ(pread(fd, sector.data(), head, static_cast<off_t>(kMiB)), static_cast<ssize_t>(head));
        sector[0x48] ^= 0x5A;
        ASSERT_EQ(pwrite(fd, sector.data(), head, static_cast<off_t>(backup)), static_cast<ssize_t>(head));
        close(fd);
      } else {
        ASSERT_TRUE(flipByte(image, kMiB + readLe64(image, kMiB + 0x38) * head * perCluster + 0x100));
        // ntfsfix, an independent reader, finds the mirror differing too.
        testsupport::LoopGuard loop(image, kMiB, kStick - kMiB);
        ASSERT_TRUE(loop.ok());
        const ToolResult fix = runTool("ntfsfix", {"-n", loop.path()});
        EXPECT_NE(fix.output.find("Comparing $MFTMirr to $MFT... FAILED"), std::string::npos) << fix.output;
      }
    }
    if (c.damage != Damage::SecondPartition) {
      const ToolResult list = runTool(VOSTREL_CLI, {"list", "--stick-image", image});
      EXPECT_EQ(list.exitCode, 0) << list.output;
      EXPECT_NE(list.output.find("普通U盘，NTFS"), std::string::npos) << list.output;
      EXPECT_EQ(list.output.find("可无损制作"), std::string::npos) << list.output;
    }
    const std::string before = imageDigest(image);

    const ToolResult run = losslessMake(image);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    // A damaged volume is told as one, with the repair as the advice; a lack
    // of room as that.
    const bool damaged = c.damage != Damage::SecondPartition;
    EXPECT_EQ(run.output.find("U盘上的数据卷需要先修复") != std::string::npos, damaged) << run.output;
    EXPECT_EQ(run.output.find("U盘空间不足：请换一个") != std::string::npos, !damaged) << run.output;
    EXPECT_EQ(imageDigest(image), before);
    if (c.damage == Damage::SecondPartition) {
      EXPECT_EQ(checkFiles(image, 2 * kGiB, kGiB, files), "");
    }
  }
}

// A reset killed once its table is written, before the format: the new
// partition holds no file system, so the old volume at the same start (made
// for a smaller partition) does not pass for the reset's fresh one.
TEST(InterruptedMake, KilledResetLeavesNoVolumeThatPassesForWhole) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_EQ(makeNtfsStick(image, 2 * kGiB, kMiB, kGiB, fewFiles(70)), "");
  ASSERT_EQ(testsupport::blkidValue(image, kMiB, "TYPE"), "ntfs");

  // The reset's table writes: the re-initialised disk, then its one partition.
  const ToolResult killed = cli({"reset", "--stick-image", image, "--yes", "--test-crash", "table-written:1"});
  EXPECT_EQ(killed.exitCode, kKilledStatus) << killed.output;
  waitForLeftovers(dir.path());

  const std::vector<Partition> table = readTable(image);
  ASSERT_EQ(table.size(), 1u) << sfdiskDump(image);
  EXPECT_EQ(table[0].start, kMiB);
  EXPECT_EQ(table[0].type, kTypeNtfs);
  EXPECT_EQ(testsupport::blkidValue(image, kMiB, "TYPE"), "");
}

// Killed (with the tools it runs) while the shrink's safeguard works on its
// scratch copy of the volume's metadata: the copy lies in a job folder of
// the run's own directory, never in the shared temporary folder, and the
// next start removes it with the dead run's directory.
TEST(InterruptedMake, KilledDuringTheShrinkCheckLeavesNoScratchAfterTheNextStart) {
  testsupport::TempDir dir;
  const std::string image = dir.file("stick.img");
  ASSERT_EQ(makeShrinkableStick(image, fewFiles(51)), "");
  const std::string package = demoPackage();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    execl(kCli.c_str(), kCli.c_str(), "make", "--lossless", "--package", package.c_str(), "--stick-image",
          image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  const std::string run = platform::detail::runDirectoryOf(child);
  std::string scratch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (scratch.empty() && std::chrono::steady_clock::now() < deadline && waitpid(child, nullptr, WNOHANG) == 0) {
    if (DIR* d = opendir(run.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 4, "job-") == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, "-shrink") == 0)
          scratch = run + name;
      }
      closedir(d);
    }
    if (scratch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(scratch.empty()) << "the make never reached the shrink's check";
  struct stat st {};
  EXPECT_EQ(stat(scratch.c_str(), &st), 0) << "the kill came too late to leave the scratch folder";
  waitForLeftovers(dir.path());

  const ToolResult listed = cli({"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(stat(scratch.c_str(), &st), 0) << scratch << " is still there";
  EXPECT_NE(stat(run.c_str(), &st), 0) << run << " is still there";
}
