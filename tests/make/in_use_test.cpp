// A stick in use is never written underneath its users: a partition mounted
// by another program through a loop device of its own is unmounted before
// the first write, or the job is refused with the stick as it was; of two
// makes at once one is refused and the other makes a sound stick. Checked
// with sfdisk, fsck.fat, mtools and blkid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "maker/job_status.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "maker/stick_verify.h"
#include "platform/error.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kGiB;
using maketest::kMiB;
using testsupport::runTool;

constexpr uint64_t kShopPartitionSectors = 2 * kGiB / 512 - 2048;

bool mounted(const std::string& point) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + point + " ") != std::string::npos) return true;
  return false;
}

// The stick as it left the shop: one FAT32 partition labelled STICK, clean.
void expectShopStick(const std::string& img, const std::string& dir) {
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 1u) << runTool("sfdisk", {"--dump", img}).output;
  EXPECT_EQ(table[0].start, 2048u);
  EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  const std::string part = dir + "/shop-part.img";
  ASSERT_TRUE(maketest::copyRegion(img, 2048, kShopPartitionSectors, part));
  const testsupport::ToolResult fsck = runTool("fsck.fat", {"-n", part});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  unlink(part.c_str());
}

// What a made stick needs: the two partitions, a clean UEFI partition with
// its marker, an NTFS data partition.
void expectMadeStick(const std::string& img, const std::string& dir) {
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u) << runTool("sfdisk", {"--dump", img}).output;
  EXPECT_EQ(table[1].type, 0x1Bu);
  const std::string uefi = dir + "/uefi.img";
  ASSERT_TRUE(maketest::copyRegion(img, table[1].start, table[1].size, uefi));
  const testsupport::ToolResult fsck = runTool("fsck.fat", {"-n", uefi});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  EXPECT_EQ(runTool("mtype", {"-i", uefi, "::/UPverify.txt"}).output, kMarkerText);
  EXPECT_EQ(testsupport::blkidValue(img, table[0].start * 512, "TYPE"), "ntfs");
  unlink(uefi.c_str());
}

class StickInUseTest : public maketest::StickTest {
 protected:
  void SetUp() override { ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB)); }

  maketest::JobTrace make() {
    testsupport::VirtualStick stick(img);
    EXPECT_GE(stick.number(), 0) << stick.error();
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    BootStickMaker maker;
    maker.setArchivePath(maketest::demoPackage());
    maker.setStick(choiceOf(record));
    return maketest::runJob(maker, true);
  }
};

// Another program shows the image through a loop device of its own and has
// the FAT32 partition mounted with fusefat, a file there open. The make is
// refused before it writes, saying why, and leaves the mount as it was; once
// the other program has let go of the image the make goes ahead.
TEST_F(StickInUseTest, AMountElsewhereRefusesTheMakeUntilItsLoopDevicesAreGone) {
  const std::string point = dir.file("elsewhere");
  ASSERT_EQ(mkdir(point.c_str(), 0700), 0);
  {
    testsupport::LoopGuard whole(img);
    ASSERT_TRUE(whole.ok());
    testsupport::LoopGuard part(whole.path(), kMiB, kShopPartitionSectors * 512);
    ASSERT_TRUE(part.ok());
    testsupport::MountGuard mount(point);
    ASSERT_EQ(runTool("fusefat", {"-o", "rw+", part.path(), point}).exitCode, 0);
    ASSERT_TRUE(mounted(point));
    std::ofstream(point + "/notes.txt") << "the user's notes";
    const int open = ::open((point + "/notes.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const maketest::JobTrace refused = make();
    ::close(open);
    EXPECT_EQ(refused.result, JobState::Failed);
    EXPECT_EQ(refused.code, MakePartitionTableFailed);
    // The reason says it; the step names stay step names.
    const std::string reason = jobReason();
    EXPECT_NE(reason.find(kStickInUseText), std::string::npos) << reason;
    EXPECT_NE(reason.find(point), std::string::npos) << reason;
    for (const std::string& text : refused.texts) EXPECT_EQ(text.find(kStickInUseText), std::string::npos) << text;
    EXPECT_TRUE(mounted(point));
    ASSERT_EQ(runTool("umount", {point}).exitCode, 0);
    for (int i = 0; i < 50 && runTool("pgrep", {"-f", "fusefat -o rw\\+ " + part.path()}).exitCode == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectShopStick(img, dir.path());
    // Read through the other program's own device: what it wrote is there.
    const std::string notes = runTool("mtype", {"-i", part.path(), "::/notes.txt"}).output;
    EXPECT_NE(notes.find("the user's notes"), std::string::npos) << notes;
  }
  const maketest::JobTrace made = make();
  EXPECT_EQ(made.result, JobState::Succeeded) << "result code " << made.code << ": " << jobReason();
  expectMadeStick(img, dir.path());
}

// A loop device of another program over the image, nothing mounted from it,
// at any offset: the make is refused and the image stays byte for byte.
TEST_F(StickInUseTest, AForeignLoopDeviceOverTheImageRefusesTheMake) {
  const std::string before = maketest::imageDigest(img);
  const struct {
    const char* what;
    uint64_t offset, size;
    bool readOnly;
  } cases[] = {
      {"the whole image", 0, 0, false},
      {"the first partition", kMiB, kShopPartitionSectors * 512, false},
      {"the whole image, read-only", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::LoopGuard foreign(img, c.offset, c.size, c.readOnly);
    ASSERT_TRUE(foreign.ok());
    const maketest::JobTrace refused = make();
    EXPECT_EQ(refused.result, JobState::Failed);
    EXPECT_EQ(refused.code, MakePartitionTableFailed);
    EXPECT_NE(jobReason().find("is shown by loop device"), std::string::npos) << jobReason();
    EXPECT_EQ(maketest::imageDigest(img), before);
  }
}

// Two programs make the same stick at once: the one that comes second is
// refused with the reason and writes nothing; the first makes a sound stick.
TEST_F(StickInUseTest, OfTwoMakesAtOnceOneIsRefused) {
  const std::string cli = maketest::binDir() + "/vostrel-cli";
  testsupport::ToolResult results[2];
  std::thread second([&] {
    results[1] = runTool(cli, {"make", "--package", maketest::demoPackage(), "--stick-image", img, "--yes"});
  });
  results[0] = runTool(cli, {"make", "--package", maketest::demoPackage(), "--stick-image", img, "--yes"});
  second.join();

  const int winner = results[0].exitCode == 0 ? 0 : 1;
  const testsupport::ToolResult& made = results[winner];
  const testsupport::ToolResult& refused = results[1 - winner];
  EXPECT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(refused.exitCode, MakePartitionTableFailed) << refused.output;
  EXPECT_NE(refused.output.find(kStickInUseText), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("in use by another job"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("向UEFI启动分区写入数据"), std::string::npos) << refused.output;
  expectMadeStick(img, dir.path());
}

// One process that keeps its stick attached runs job after job on it: what
// a job of its own opened of the stick (its partition windows, its routes)
// is let go when the job ends and never refuses the next job as another
// program's use. Make, reset, lossless make, verify and make all succeed.
TEST_F(StickInUseTest, OneProcessRunsJobAfterJobOnItsStick) {
  // Room for the lossless make behind the volume the reset formats.
  ASSERT_TRUE(maketest::makeShopStick(img, 4 * kGiB));
  testsupport::VirtualStick stick(img);
  ASSERT_GE(stick.number(), 0) << stick.error();
  const std::string package = maketest::demoPackage();
  // mode: 's' standard make, 'l' lossless make, 'r' reset.
  auto run = [&](char mode) {
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    BootStickMaker maker;
    maker.setArchivePath(package);
    maker.setStick(choiceOf(record));
    const StartResult started = mode == 'r' ? maker.startReset() : maker.startMake(mode == 's');
    EXPECT_EQ(started, StartResult::Started) << platform::lastError();
    int code = -1, percent = 0;
    std::string reason;
    JobState state = JobState::Failed;
    while (started == StartResult::Started &&
           (state = maker.poll(&percent, nullptr, &code, &reason)) == JobState::Running)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state, JobState::Succeeded) << "result code " << code << ": " << reason;
  };
  run('s');
  run('r');
  run('l');
  std::string differs;
  EXPECT_TRUE(verifyStick(stick.number(), package, [&](const StickCheck& c) {
    if (!c.ok) differs += c.what + ": " + c.detail + "\n";
  })) << differs;
  run('s');
  expectMadeStick(img, dir.path());
}

// udev's workers lock a disk for a moment while they probe it after a table
// change: a job waits for them rather than calling them another job. Any
// other holder of the lock is another job, and the make is refused.
TEST_F(StickInUseTest, UdevsLockIsWaitedForAnotherHolderRefused) {
  struct Case {
    const char* holderName;
    unsigned holdMs;
    bool made;
  };
  const Case cases[] = {
      {"(udev-worker)", 2500, true},
      {"otherprog", 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holderName);
    ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      prctl(PR_SET_NAME, c.holderName);
      const int fd = open(img.c_str(), O_RDONLY | O_CLOEXEC);
      const char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      usleep(c.holdMs * 1000);
      _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    ASSERT_EQ(locked, 1);
    const maketest::JobTrace trace = make();
    int status = 0;
    waitpid(holder, &status, 0);
    if (c.made) {
      EXPECT_EQ(trace.code, MakeOk) << jobReason();
      expectMadeStick(img, dir.path());
    } else {
      EXPECT_EQ(trace.code, MakePartitionTableFailed);
      EXPECT_NE(jobReason().find("in use by another job of process " + std::to_string(holder) + " (otherprog)"),
                std::string::npos)
          << jobReason();
      expectShopStick(img, dir.path());
    }
  }
}

}  // namespace
