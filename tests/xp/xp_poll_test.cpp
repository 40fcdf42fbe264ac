// The XP state machine against fake formatting tools: small scripts installed
// under the tool's name that print what a case needs and exit.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/xp_make.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/system.h"
#include "platform/virtual_stick.h"
#include "tests/make/make_test_support.h"
#include "tests/xp/xp_test_util.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

class XpFakeTool : public ::testing::Test {
 protected:
  void SetUp() override { platform::setWindowsXpOverride(true); }
  void TearDown() override { platform::setWindowsXpOverride(false); }

  // The maker's tool becomes a script named like the real one; it notes its
  // arguments and then runs body.
  void installTool(BootStickMaker& maker, const std::string& body) {
    const std::string path = dir.file("ZQV.dll");
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << dir.file("args.txt") << "\"\n"
                        << body << "\n";
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    maker.setToolPath(path);
    // The make checks its package before the tool starts.
    std::ifstream package(maketest::demoPackage(), std::ios::binary);
    std::ofstream(dir.file("ZQV"), std::ios::binary) << package.rdbuf();
    maker.setArchivePath(dir.file("ZQV"));
  }

  std::vector<std::string> toolArgs() {
    std::ifstream in(dir.file("args.txt"));
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  // The make's copy of the ISO lives in a job folder of the run directory
  // until the job is reported.
  static bool jobFolderLeft() {
    const testsupport::ToolResult r =
        testsupport::runTool("find", {platform::detail::runDirectory(), "-maxdepth", "1", "-name", "job-*"});
    return !r.output.empty();
  }

  TempDir dir;
  // Phase two's temporary ISO would land here.
  testsupport::PrivateTempDir tmp{dir.path()};
};

TEST_F(XpFakeTool, JudgesTheFirstFiftyBytesOfTheOutputAndItsExitStatus) {
  // Disk 0 throughout: a marker starts phase two, which refuses disk 0, so
  // every make fails; the reason tells which judgement was made.
  constexpr char kNoMadeStick[] = "did not report a made stick";
  constexpr char kToolFailure[] = "reported a failure";
  constexpr char kPhaseTwo[] = "disk 0 is the system's first disk";
  struct Case {
    const char* what;
    const char* body;
    const char* reason;
  } cases[] = {
      {"nothing printed", "", kNoMadeStick},
      {"four characters", "printf abcd", kNoMadeStick},
      {"five characters", "printf abcde", kToolFailure},
      {"an error text on standard error", "echo 'cannot lock the disk' >&2", kToolFailure},
      {"the marker", "echo ...................", kPhaseTwo},
      {"the marker ending at byte 50", "printf '%031d...................' 0", kPhaseTwo},
      {"the marker ending at byte 51", "printf '%032d...................' 0", kToolFailure},
      {"the marker after a long text", "printf '%060d\\n...................\\n' 0", kToolFailure},
      {"the marker, then exit status 1", "echo ...................; exit 1", "exit status 1"},
      {"killed after the marker", "echo ...................; kill -9 $$", "killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BootStickMaker maker;
    installTool(maker, c.body);
    maker.setDiskNumber(0);
    maker.setDriveLetter(0);
    ASSERT_EQ(maker.startMake(true), StartResult::Started);
    ASSERT_TRUE(xptest::waitForToolEnd(maker, 30s));
    std::string reason;
    int code = 0;
    EXPECT_EQ(xptest::pollToEnd(maker, 60s, &reason, &code), JobState::Failed);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(code, 0);
    EXPECT_EQ(toolArgs(), (std::vector<std::string>{"(hd0)", "format", "-f", "-e", "550m",
                                                    "--archive", dir.file("ZQV")}));
    EXPECT_FALSE(jobFolderLeft());
  }
}

TEST_F(XpFakeTool, SilentResetIsDoneAfterOnePollWithTheStickDecorated) {
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, 128 * maketest::kMiB));
  const std::vector<maketest::Partition> before = maketest::readTable(img);
  {
    testsupport::VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    ASSERT_NE(record.letter, u'?');

    BootStickMaker maker;
    installTool(maker, "sleep 1");
    maker.setDiskNumber(record.diskNumber);
    maker.setDriveLetter(record.letter);
    ASSERT_EQ(maker.startReset(), StartResult::Started);
    // While the tool runs the poll says so and leaves the caller's values alone.
    int percent = 95;
    std::string text = "unchanged";
    int code = 7;
    EXPECT_EQ(maker.poll(&percent, &text, &code), JobState::Running);
    EXPECT_EQ(percent, 95);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(xptest::waitForToolEnd(maker, 30s));
    EXPECT_EQ(maker.poll(nullptr, nullptr, nullptr), JobState::Succeeded);
  }
  // The table is the tool's; the volume was dressed.
  const std::vector<maketest::Partition> after = maketest::readTable(img);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].start, before[0].start);
  EXPECT_EQ(after[0].size, before[0].size);
  const std::string volume = img + "@@" + std::to_string(after[0].start * 512);
  const std::string root = testsupport::runTool("mdir", {"-a", "-b", "-i", volume, "::/"}).output;
  EXPECT_NE(root.find("autorun.inf"), std::string::npos) << root;
  EXPECT_NE(root.find("zqvu.ico"), std::string::npos) << root;
  EXPECT_NE(testsupport::runTool("mdir", {"-a", "-b", "-i", volume, "::/GHO"}).output.find("Desktop.ini"),
            std::string::npos);
  EXPECT_NE(testsupport::runTool("mlabel", {"-s", "-i", volume, "::"}).output.find("VOSTRELU盘"),
            std::string::npos);
}

TEST_F(XpFakeTool, TalkativeToolDoesNotBlockOnItsPipe) {
  // Far more than any pipe holds (and than the process runner buffers on its
  // own); the marker comes first.
  BootStickMaker maker;
  installTool(maker, "echo ...................; head -c 40000000 /dev/zero");
  maker.setDiskNumber(0);
  ASSERT_EQ(maker.startMake(true), StartResult::Started);
  EXPECT_TRUE(xptest::waitForToolEnd(maker, 120s)) << "the tool blocked on its output";
  // The marker was seen: phase two ran and refused disk 0.
  std::string reason;
  EXPECT_EQ(xptest::pollToEnd(maker, 60s, &reason), JobState::Failed);
  EXPECT_NE(reason.find("disk 0"), std::string::npos) << reason;
}

TEST_F(XpFakeTool, ResetRunsTheToolsResetAndEndsAsTheToolSays) {
  struct Case {
    const char* body;
    JobState result;
  } cases[] = {{"", JobState::Succeeded}, {"echo 'the disk is write-protected'", JobState::Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    BootStickMaker maker;
    installTool(maker, c.body);
    maker.setDiskNumber(0);
    ASSERT_EQ(maker.startReset(), StartResult::Started);
    EXPECT_EQ(xptest::pollToEnd(maker, 60s), c.result);
    EXPECT_EQ(toolArgs(), (std::vector<std::string>{"(hd0)", "format", "-r", "-f"}));
  }
}

// The tool's failure reaches the caller who asks with what the tool said, and
// closes the job's log.
TEST_F(XpFakeTool, AFailedToolSaysWhyInThePollAndTheLog) {
  maketest::DataHome data(dir.file("data"));
  BootStickMaker maker;
  installTool(maker, "echo 'the disk is write-protected'");
  maker.setDiskNumber(0);
  ASSERT_EQ(maker.startReset(), StartResult::Started);
  std::string reason;
  ASSERT_EQ(xptest::pollToEnd(maker, 60s, &reason), JobState::Failed);
  EXPECT_NE(reason.find("ZQV.dll"), std::string::npos) << reason;
  EXPECT_NE(reason.find("the disk is write-protected"), std::string::npos) << reason;
  const std::string log = maketest::readText(lastJobLogPath());
  EXPECT_EQ(maketest::logReason(log), reason) << log;
  EXPECT_NE(log.find("Windows XP reset with "), std::string::npos) << log;
  EXPECT_NE(log.find("stick: disk 0"), std::string::npos) << log;
}

TEST_F(XpFakeTool, AToolThatCannotStartIsNoJob) {
  BootStickMaker maker;
  maker.setToolPath(dir.file("missing/ZQV.dll"));
  maker.setDiskNumber(1);
  EXPECT_EQ(maker.startMake(true), StartResult::NotStarted);
  // A reset that never started must not be polled to "done".
  EXPECT_EQ(maker.startReset(), StartResult::NotStarted);
}

}  // namespace
