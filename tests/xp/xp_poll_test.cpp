// The XP state machine against fake formatting tools: small scripts installed
// under the tool's name that print what a case needs and exit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "maker/make_error.h"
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

  // Aims the maker at a small stick, attached for the rest of the test: a
  // shop stick for a reset, for a make a blank one, on which phase two finds
  // no partition the fake tool made and ends the make before writing.
  void aimAtSmallStick(BootStickMaker& maker, bool blank = false) {
    if (!small_) {
      const std::string image = dir.file("small.img");
      if (blank) {
        std::ofstream(image).close();
        ASSERT_EQ(truncate(image.c_str(), 128 * maketest::kMiB), 0);
      } else
        ASSERT_TRUE(maketest::makeShopStick(image, 128 * maketest::kMiB));
      small_ = std::make_unique<testsupport::VirtualStick>(image);
      ASSERT_GE(small_->number(), 0) << small_->error();
    }
    maker.setStick(choiceOf(maketest::stickRecord(small_->number())));
  }
  // The stick as the tool's first argument names it.
  std::string hd() const { return "(hd" + std::to_string(small_ ? small_->number() : -1) + ")"; }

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
  std::unique_ptr<testsupport::VirtualStick> small_;
};

TEST_F(XpFakeTool, JudgesTheFirstFiftyBytesOfTheOutputAndItsExitStatus) {
  // A blank stick throughout: a marker starts phase two, which finds no partition
  // every make fails; the reason tells which judgement was made.
  constexpr char kNoMadeStick[] = "did not report a made stick";
  constexpr char kToolFailure[] = "reported a failure";
  constexpr char kPhaseTwo[] = "left no partition";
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
    aimAtSmallStick(maker, true);
    ASSERT_EQ(maker.startMake(true), StartResult::Started);
    ASSERT_TRUE(xptest::waitForToolEnd(maker, 30s));
    std::string reason;
    int code = 0;
    EXPECT_EQ(xptest::pollToEnd(maker, 60s, &reason, &code), JobState::Failed);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_NE(code, 0);
    EXPECT_EQ(toolArgs(), (std::vector<std::string>{hd(), "format", "-f", "-e", "550m",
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
    maker.setStick(choiceOf(record));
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
  aimAtSmallStick(maker, true);
  ASSERT_EQ(maker.startMake(true), StartResult::Started);
  EXPECT_TRUE(xptest::waitForToolEnd(maker, 120s)) << "the tool blocked on its output";
  // The marker was seen: phase two ran and found no partition on the blank stick.
  std::string reason;
  EXPECT_EQ(xptest::pollToEnd(maker, 60s, &reason), JobState::Failed);
  EXPECT_NE(reason.find("left no partition"), std::string::npos) << reason;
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
    aimAtSmallStick(maker);
    ASSERT_EQ(maker.startReset(), StartResult::Started);
    EXPECT_EQ(xptest::pollToEnd(maker, 60s), c.result);
    EXPECT_EQ(toolArgs(), (std::vector<std::string>{hd(), "format", "-r", "-f"}));
  }
}

// The tool's failure reaches the caller who asks with what the tool said, and
// closes the job's log.
TEST_F(XpFakeTool, AFailedToolSaysWhyInThePollAndTheLog) {
  maketest::DataHome data(dir.file("data"));
  BootStickMaker maker;
  installTool(maker, "echo 'the disk is write-protected'");
  aimAtSmallStick(maker);
  ASSERT_EQ(maker.startReset(), StartResult::Started);
  std::string reason;
  ASSERT_EQ(xptest::pollToEnd(maker, 60s, &reason), JobState::Failed);
  EXPECT_NE(reason.find("ZQV.dll"), std::string::npos) << reason;
  EXPECT_NE(reason.find("the disk is write-protected"), std::string::npos) << reason;
  const std::string log = maketest::readText(lastJobLogPath());
  EXPECT_EQ(maketest::logReason(log), reason) << log;
  EXPECT_NE(log.find("Windows XP reset with "), std::string::npos) << log;
  EXPECT_NE(log.find("stick: disk " + std::to_string(small_->number())), std::string::npos) << log;
}

TEST_F(XpFakeTool, AToolThatCannotStartIsNoJob) {
  BootStickMaker maker;
  maker.setToolPath(dir.file("missing/ZQV.dll"));
  aimAtSmallStick(maker);
  EXPECT_EQ(maker.startMake(true), StartResult::NotStarted);
  // Refused for its tool, not for its stick.
  EXPECT_EQ(jobStatus().resultCode, MakeFormatFailed) << jobReason();
  // A reset that never started must not be polled to "done".
  EXPECT_EQ(maker.startReset(), StartResult::NotStarted);
}

}  // namespace
