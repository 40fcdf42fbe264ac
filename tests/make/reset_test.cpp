// The reset and the decoration on their own.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "maker/boot_stick_maker.h"
#include "maker/decoration.h"
#include "maker/job_report.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "platform/fault_injection.h"
#include "tests/make/make_test_support.h"
#include "tests/support/test_support.h"

namespace {

using maketest::kGiB;
using maketest::kMiB;
using testsupport::runTool;

class ResetTest : public maketest::StickTest {
 protected:
  maketest::JobTrace reset() {
    testsupport::VirtualStick stick(img);
    EXPECT_GE(stick.number(), 0) << stick.error();
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    BootStickMaker maker;
    maker.setStick(choiceOf(record));
    return maketest::runJob(maker, false);
  }
};

// A stick with two partitions and a size that is no multiple of 4096 bytes
// comes back as one NTFS partition from 1 MiB to the end rounded down,
// labelled and decorated at the job's end.
TEST_F(ResetTest, LeavesOneDecoratedNtfsPartition) {
  const uint64_t size = kGiB + 5 * 512;
  ASSERT_TRUE(testsupport::makeSparseImage(img, size));
  ASSERT_TRUE(testsupport::partitionImage(img, "label: dos\nstart=2048, size=409600, type=c\n"
                                               "start=411648, type=7\n"));
  ASSERT_TRUE(testsupport::formatRegion(img, kMiB, 409600 * 512, testsupport::FileSystem::Fat32, "OLD"));

  const maketest::JobTrace trace = reset();
  EXPECT_EQ(trace.result, JobState::Succeeded) << "result code " << trace.code;
  EXPECT_EQ(trace.percents, (std::vector<int>{2, 5, 10, 100}));
  ASSERT_FALSE(trace.polled.empty());
  EXPECT_NE(std::find(trace.percents.begin(), trace.percents.end(), trace.polled.front()), trace.percents.end());
  EXPECT_TRUE(trace.polledInOrder());
  EXPECT_EQ(trace.texts, (std::vector<std::string>{"正在重置U盘", "写入分区表", "格式化数据分区", "完成"}));

  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, 2048u);
  EXPECT_EQ(table[0].size, alignDown(size - kMiB) / 512);
  EXPECT_EQ(table[0].type, 0x07u);
  ASSERT_NO_FATAL_FAILURE(maketest::expectDecoratedVolume(img, kMiB, table[0].size * 512, dir.file("data")));
}

struct ResetFailure {
  const char* what;
  enum { TableRefused, FormatToolFails } fault;
  int code;
  platform::FailureKind kind;
  const char* words;  // in the job's reason
  std::vector<int> percents;
  std::vector<unsigned> types;  // of the partitions the stick is left with
};

void PrintTo(const ResetFailure& c, std::ostream* os) { *os << c.what; }

class ResetFailureTest : public ResetTest, public ::testing::WithParamInterface<ResetFailure> {};

// Fails with the step's result code, and no file system at the partition's
// start passes for the one the reset makes: the old one is cleared before the
// table is written, and a format tool that runs and fails leaves none (the
// reset does not pass the unformatted partition off as done: the tool's exit
// status decides, and its words reach the reason). A refused table write
// leaves no table: the write clears the old one first.
TEST_P(ResetFailureTest, EndsWithItsCode) {
  const ResetFailure& c = GetParam();
  ASSERT_TRUE(maketest::makeShopStick(img, 256 * kMiB));
  maketest::JobTrace trace;
  {
    std::unique_ptr<testsupport::FaultGuard> fault;
    std::unique_ptr<maketest::FakeTools> fakes;
    switch (c.fault) {
      case ResetFailure::TableRefused:
        fault = std::make_unique<testsupport::FaultGuard>(platform::Fault::RefuseSetLayout);
        break;
      case ResetFailure::FormatToolFails:
        fakes = std::make_unique<maketest::FakeTools>(dir.file("fakes"));
        ASSERT_TRUE(fakes->add("mkntfs", "echo 'mkntfs: refused by the test' >&2\nexit 1\n"));
        break;
    }
    trace = reset();
  }

  EXPECT_EQ(trace.result, JobState::Failed);
  EXPECT_EQ(trace.code, c.code);
  EXPECT_EQ(trace.kind, c.kind);
  EXPECT_NE(trace.reason.find(c.words), std::string::npos) << trace.reason;
  EXPECT_EQ(trace.percents, c.percents);
  std::vector<unsigned> types;
  for (const maketest::Partition& p : maketest::readTable(img)) types.push_back(p.type);
  EXPECT_EQ(types, c.types);
  EXPECT_EQ(testsupport::blkidValue(img, kMiB, "TYPE"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ResetFailureTest,
    ::testing::Values(
        ResetFailure{"table write refused", ResetFailure::TableRefused, MakePartitionTableFailed,
                     failureKindOfCode(MakePartitionTableFailed), "refused (fault injected)", {2, 5}, {}},
        ResetFailure{"format tool fails", ResetFailure::FormatToolFails, MakeFormatFailed,
                     platform::FailureKind::ToolFailed, "status 1: mkntfs: refused by the test", {2, 5, 10}, {0x07u}}),
    testsupport::RowName());

// On a terminal the wipe warning asks for "OK" and says so; that answer (in
// any case, spaces around it) starts the job, any other is a cancel that is
// said as such.
TEST(CliConfirmation, TakesTheAnswerItAsksFor) {
  testsupport::TempDir dir;
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, 256 * kMiB));
  const std::string cli = maketest::binDir() + "/vostrel-cli";
  const struct {
    const char* answer;
    int status;
    const char* says;
  } rows[] = {
      {"y", 65, "回答不是“OK”，按取消处理"},
      {"yes", 65, "已取消，U盘未改动"},
      {" ok ", 0, "重置完成"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    // script(1) gives the program a terminal; the answer is typed into it.
    const testsupport::ToolResult r =
        runTool("sh", {"-c", std::string("printf '%s\\n' '") + row.answer + "' | script -qec '" + cli +
                                 " reset --stick-image " + img + "' /dev/null"});
    EXPECT_NE(r.output.find("输入 OK 并回车继续"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    if (row.status != 0) EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  }
}

// Only a data partition is dressed: no disk, no such partition, and the
// UEFI boot partition that a make which stopped half-way left as partition 1
// change nothing, neither on the stick nor in the current folder.
TEST(Decoration, OnlyADataPartitionIsDressed) {
  testsupport::TempDir dir;
  const std::string img = dir.file("stick.img");
  const uint64_t size = kGiB;
  const uint64_t bootStart = size - kUefiPartitionSize;
  ASSERT_TRUE(testsupport::makeSparseImage(img, size));
  ASSERT_TRUE(testsupport::partitionImage(img, "label: dos\nstart=" + std::to_string(bootStart / 512) +
                                                   ", size=" + std::to_string(kUefiPartitionSize / 512) +
                                                   ", type=b\n"));
  ASSERT_TRUE(testsupport::formatRegion(img, bootStart, kUefiPartitionSize, testsupport::FileSystem::Fat32, "BOOT"));
  testsupport::VirtualStick stick(img);
  ASSERT_GE(stick.number(), 0) << stick.error();

  testsupport::TempDir cwd;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const struct {
    int disk, partition;
  } rows[] = {{-1, 1}, {stick.number(), 0}, {stick.number(), 9}, {stick.number(), 1}};
  for (const auto& row : rows) {
    EXPECT_FALSE(isDataPartition(row.disk, row.partition)) << row.disk << "/" << row.partition;
    decorateDataPartition(row.disk, row.partition);
  }
  ASSERT_EQ(chdir(before), 0);

  EXPECT_EQ(testsupport::blkidValue(img, bootStart, "LABEL"), "BOOT");
  const std::string listed =
      runTool("mdir", {"-b", "-i", img + "@@" + std::to_string(bootStart), "::/"}).output;
  EXPECT_EQ(listed.find("autorun"), std::string::npos) << listed;
  std::vector<std::string> left;
  if (DIR* d = opendir(cwd.path().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// Root started in a folder the user controls, where res/GHO.ico and
// zqvu.ico are links to a root-only file: the reset dresses the stick with
// the program's own icons, and nothing of the linked file reaches it.
TEST(Decoration, IconsComeFromTheProgramsFolderNeverTheCurrentOne) {
  testsupport::TempDir dir;
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  const std::string vault = dir.file("vault");
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  const std::string secret = vault + "/secret";
  std::ofstream(secret) << "root's own secret";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string hostile = dir.file("hostile");
  ASSERT_EQ(mkdir(hostile.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((hostile + "/res").c_str(), 0777), 0);
  ASSERT_EQ(symlink(secret.c_str(), (hostile + "/res/GHO.ico").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (hostile + "/zqvu.ico").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (hostile + "/res\\GHO.ico").c_str()), 0);

  const testsupport::ToolResult r = runTool(
      "sh", {"-c", "cd \"$0\" && exec \"$1\" reset --stick-image \"$2\" --yes", hostile,
             maketest::binDir() + "/vostrel-cli", img});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(maketest::expectDecoratedVolume(img, kMiB, table[0].size * 512, dir.file("data")));
}

// Raised for a user, the command line opens the package that user names
// with their rights, for a make and for a verify: a root-only file is refused
// without a word of its contents or size, and the stick stays as it was; a
// package of theirs makes and verifies.
TEST(CliRaisedRun, APackageIsOpenedWithTheRightsOfTheUserRootWorksFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  ASSERT_EQ(chmod(img.c_str(), 0666), 0);
  const std::string secret = dir.file("secret.zqv"), mine = dir.file("mine.zqv");
  std::filesystem::copy_file(maketest::demoPackage(), secret);
  std::filesystem::copy_file(maketest::demoPackage(), mine);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
  const std::string cli = maketest::binDir() + "/vostrel-cli";
  auto raised = [&](const std::string& package) {
    return runTool("env", {"-u", "PKEXEC_UID", "SUDO_UID=65534", cli, "make", "--package", package,
                           "--stick-image", img, "--yes"});
  };
  const testsupport::ToolResult refused = raised(secret);
  EXPECT_EQ(refused.exitCode, MakePackageFailed) << refused.output;
  EXPECT_NE(refused.output.find("Permission denied"), std::string::npos) << refused.output;
  EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  const testsupport::ToolResult made = raised(mine);
  EXPECT_EQ(made.exitCode, 0) << made.output;

  // verify compares with the package the same way.
  auto raisedVerify = [&](const std::string& package) {
    return runTool("env", {"-u", "PKEXEC_UID", "SUDO_UID=65534", cli, "verify", "--package", package,
                           "--stick-image", img});
  };
  const testsupport::ToolResult unread = raisedVerify(secret);
  EXPECT_EQ(unread.exitCode, 68) << unread.output;
  EXPECT_NE(unread.output.find("Permission denied"), std::string::npos) << unread.output;
  const testsupport::ToolResult verified = raisedVerify(mine);
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

// One exit status per path and kind of failure: a job's result code, or a
// code of its own for a command line that is not usable, a wipe that was not
// confirmed, no usable stick, a verify that found differences, a verify
// without its package, and missing rights. The shop stick stays as it was throughout.
TEST(CliExitCodes, OneRowPerPathAndKindOfFailure) {
  testsupport::TempDir dir;
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  const std::string cli = maketest::binDir() + "/vostrel-cli";
  // The Windows XP path on Linux is a switch of the test build.
  const std::string testCli = maketest::binDir() + "/vostrel-cli-test";
  const std::string missing = dir.file("none");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } rows[] = {
      {{"make", "--stick-image", img}, 65, "请加 --yes"},
      {{"reset", "--stick-image", img}, 65, "请加 --yes"},
      {{"make", "--stick-image", img, "--stick-image", img, "--yes"}, 64, "--stick-image 只能给一次"},
      {{"make", "--package", "--stick-image", img, "--yes"}, 64, "--package 缺少取值（其后是选项 --stick-image）"},
      {{"verify", "--disk", "--package", missing}, 64, "--disk 缺少取值"},
      {{"make", "--package", missing, "--stick-image", img, "--yes"}, MakePackageFailed, "结果代码 21"},
      {{"--windows-xp", "make", "--package", missing, "--stick-image", img, "--yes"}, MakePackageFailed, ""},
      {{"make", "--stick-image", dir.file("missing.img"), "--yes"}, 66, "missing.img"},
      {{"reset", "--disk", "0", "--yes"}, 66, "不是可移动U盘，未做任何改动"},
      {{"verify", "--disk", "0"}, 66, "磁盘 0 不是可移动U盘"},
      {{"verify", "--stick-image", img}, 67, "校验失败"},
      {{"verify", "--package", missing, "--stick-image", img}, 68, "无法读取安装包"},
      {{"list", "--stick-image", dir.file("missing.img")}, 66, "missing.img"},
  };
  for (const auto& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += " " + a;
    SCOPED_TRACE(line);
    const testsupport::ToolResult r = runTool(row.args.front() == "--windows-xp" ? testCli : cli, row.args);
    EXPECT_EQ(r.exitCode, row.status) << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  }
  // Without the rights to open disks: nothing runs.
  const testsupport::ToolResult user =
      runTool("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", cli, "list"});
  EXPECT_EQ(user.exitCode, 77) << user.output;
}

}  // namespace
