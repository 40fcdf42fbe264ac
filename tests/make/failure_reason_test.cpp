// A failed make says why: the command line prints the reason (the file, the
// program or the errno text), and the same text closes the job's log in the
// user's data folder, which also holds the steps and the programs run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "maker/job_log.h"
#include "maker/job_status.h"
#include "maker/make_error.h"
#include "platform/files.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kGiB;
using testsupport::runTool;

struct ReasonCase {
  const char* what;
  enum { MissingPackage, UnreadableImage, SevenZipFails } fault;
  int exitCode;
  std::vector<std::string> named;   // in the reason; "@" stands for the test's folder
  std::vector<std::string> logged;  // elsewhere in the log
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

class CliFailureReason : public maketest::StickTest, public ::testing::WithParamInterface<ReasonCase> {
 public:
  maketest::DataHome data{dir.file("data")};
};

TEST_P(CliFailureReason, IsPrintedAndClosesTheJobLog) {
  const ReasonCase& c = GetParam();
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  std::string package = maketest::demoPackage();
  std::string image = img;
  std::unique_ptr<maketest::FailingSevenZip> sevenZip;

  switch (c.fault) {
    case ReasonCase::MissingPackage:
      package = dir.file("下载/ZQV");
      break;
    case ReasonCase::UnreadableImage:
      image = dir.file("gone.img");
      break;
    case ReasonCase::SevenZipFails:
      sevenZip = std::make_unique<maketest::FailingSevenZip>(dir.file("fakes"));
      ASSERT_TRUE(sevenZip->ok());
      break;
  }
  const testsupport::ToolResult r = runTool(
      maketest::binDir() + "/vostrel-cli", {"make", "--package", package, "--stick-image", image, "--yes"});
  sevenZip.reset();
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;

  const std::string mark = "vostrel-cli: 日志：";
  const size_t at = r.output.find(mark);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string logPath = r.output.substr(at + mark.size(), r.output.find('\n', at) - at - mark.size());
  EXPECT_EQ(logPath.compare(0, dir.file("data/vostrel/").size(), dir.file("data/vostrel/")), 0) << logPath;
  const std::string log = maketest::readText(logPath);
  const std::string reason = maketest::logReason(log);
  ASSERT_FALSE(reason.empty()) << log;
  // The printed reason is the log's last lines, word for word.
  EXPECT_NE(r.output.find("\n" + reason + "\n" + mark), std::string::npos) << r.output << "\n--- log:\n" << log;
  auto inFolder = [this](std::string s) {
    for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + 1)) s.replace(at, 1, dir.path());
    return s;
  };
  for (const std::string& s : c.named)
    EXPECT_NE(reason.find(inFolder(s)), std::string::npos) << inFolder(s) << " not in\n" << reason;
  for (const std::string& s : c.logged)
    EXPECT_NE(log.find(inFolder(s)), std::string::npos) << inFolder(s) << " not in\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Makes, CliFailureReason,
    ::testing::Values(
        ReasonCase{"missing package", ReasonCase::MissingPackage, MakePackageFailed,
                   // Told as the package's step, not the stick's it happened in.
                   {"无法打开安装包（结果代码 21，步骤“打开安装包”）",
                    "package: open @/下载/ZQV: No such file or directory"},
                   {"3%  获取U盘详细信息"}},
        ReasonCase{"unreadable stick image", ReasonCase::UnreadableImage, 66,
                   {"@/gone.img", "No such file or directory"},
                   {"make of stick image @/gone.img"}},
        ReasonCase{"7-Zip fails", ReasonCase::SevenZipFails, MakeIsoUnpackFailed,
                   {"向UEFI启动分区解压启动文件失败（结果代码 8，步骤“向UEFI启动分区写入数据”）",
                    "7-Zip @/fakes/7z exited with code 2",
                    "Scanning the drive for archives:\nERROR: Can not open the file as archive"},
                   // The program line with its arguments, its exit code and output.
                   {"program: @/fakes/7z x -o", "    exit code 2\n    | Scanning the drive for archives:\n",
                    "30%  向UEFI启动分区写入数据", "50%  向UEFI启动分区写入数据"}}));

// The newest 20 logs stay; files of the folder that are no job logs are left alone.
TEST(JobLogFolder, KeepsTheNewestTwenty) {
  testsupport::TempDir dir;
  maketest::DataHome data(dir.file("data"));
  const std::string folder = dir.file("data/vostrel/");
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::vector<std::string> old;
  for (int i = 0; i < 25; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "20200101-0000%02d-make.log", i);
    old.push_back(name);
    std::ofstream(folder + name) << "old\n";
  }
  std::ofstream(folder + "notes.txt") << "mine\n";

  std::string path;
  {
    JobLog log("reset", "reset of disk 9");
    path = log.path();
    log.fail("the reason\nin two lines");
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, lastJobLogPath());
  std::vector<std::string> names = platform::fileNamesIn(folder);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected(old.begin() + 6, old.end());
  expected.push_back(path.substr(folder.size()));
  expected.push_back("notes.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  const std::string log = maketest::readText(path);
  EXPECT_EQ(maketest::logReason(log), "the reason\nin two lines") << log;
  EXPECT_NE(log.find("reset of disk 9\n"), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Someone swaps the log folder for a link while the job runs, at every line
// the log writes, and plants a link before the next job's log is made. Every
// line goes into the folder the log was made in; nothing is made or pruned
// in the folder the links point to.
TEST(JobLogFolder, ASwappedFolderIsNotFollowed) {
  testsupport::TempDir dir;
  maketest::DataHome data(dir.file("data"));
  const std::string folder = dir.file("data/vostrel");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  for (int i = 0; i < 25; ++i) std::ofstream(elsewhere + "/20200101-0000" + std::to_string(10 + i) + "-make.log") << "x";
  const size_t planted = platform::fileNamesIn(elsewhere).size();

  std::string path;
  int swaps = 0;
  {
    JobLog log("make", "make of disk 9");
    path = log.path();
    ASSERT_FALSE(path.empty());
    // Heard after the log's own listener: each line is written, then the
    // folder is swapped before the next.
    JobListening swapper([&](const JobEvent&) {
      const std::string moved = dir.file("data/moved-" + std::to_string(swaps++));
      if (std::rename(folder.c_str(), moved.c_str()) != 0) std::remove(folder.c_str());
      ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    });
    beginJob();
    publishStep("第一步", 10);
    publishStep("第二步", 20);
    endJob();
  }
  EXPECT_GE(swaps, 3);
  EXPECT_EQ(platform::fileNamesIn(elsewhere).size(), planted);
  const std::string log = maketest::readText(dir.file("data/moved-0/") + path.substr(path.rfind('/') + 1));
  for (const char* line : {"10%  第一步", "20%  第二步", "ended without failure"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;

  // With the link planted before it is made, the next job keeps no log there.
  {
    JobLog next("make", "make of disk 9");
    EXPECT_EQ(next.path(), "");
  }
  EXPECT_EQ(platform::fileNamesIn(elsewhere).size(), planted);
}

}  // namespace
