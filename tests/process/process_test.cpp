// The runner for outside programs: argument vectors reach the program as they
// are, output is captured, time-outs and talkative children are handled, and
// Windows command lines split the way the C runtime splits them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/disk_handover.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/program_runs.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Kills a process this test started when the test ends, however it ends.
struct KillOnExit {
  pid_t pid = 0;
  ~KillOnExit() {
    if (pid > 0) kill(pid, SIGKILL);
  }
};

bool processGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (s.empty() || (close != std::string::npos && s[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SplitWindowsCommandLine, FollowsTheRuntimeRules) {
  using V = std::vector<std::string>;
  const struct {
    const char* line;
    V words;
  } cases[] = {
      {"format.com E: /Q /FS:NTFS /y", {"format.com", "E:", "/Q", "/FS:NTFS", "/y"}},
      {"  a\tb  ", {"a", "b"}},
      {"", {}},
      // The program name: quotes group, backslashes stay as they are.
      {"\"C:\\Program Files\\7z.exe\" x", {"C:\\Program Files\\7z.exe", "x"}},
      {"C:\\dir\\\"odd x", {"C:\\dir\\\"odd", "x"}},
      // Arguments: quotes group and vanish; "" is an empty argument.
      {"p \"a b\" c\"d e\"f \"\"", {"p", "a b", "cd ef", ""}},
      // Backslashes are literal unless they precede a quote.
      {"p a\\b a\\\\b", {"p", "a\\b", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},           // 2n+1: n backslashes and a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // 2n: n backslashes, the quote closes
      {"p \"a\\\\\\\" b\"", {"p", "a\\\" b"}},
      // Inside quotes, "" is a literal quote.
      {"p \"x\"\"y\"", {"p", "x\"y"}},
      {"(hd1) format -f -e 550m --archive \"C:\\a b\\ZQV\"",
       {"(hd1)", "format", "-f", "-e", "550m", "--archive", "C:\\a b\\ZQV"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::splitWindowsCommandLine(c.line), c.words) << c.line;
}

// The numbering a child inherits: what we write reads back the same, and a
// line someone else could have written badly is dropped, not guessed at.
TEST(DiskHandOver, ReadsBackWhatItWritesAndDropsWhatIsNotWellFormed) {
  platform::HandedDisk disk;
  disk.number = 0;
  disk.name = "vda";
  disk.deviceId = "254:0";
  platform::HandedDisk stick;
  stick.number = 3;
  stick.virtualStick = true;
  stick.name = "/dev/loop7";
  stick.deviceId = "7:7";
  stick.imagePath = "/tmp/下载 包/stick.img";
  platform::HandedDisk unsayable = stick;
  unsayable.number = 4;
  unsayable.imagePath = "/tmp/a\tb";

  const std::string entry = platform::diskNumbersEntry({disk, stick, unsayable});
  ASSERT_TRUE(platform::isDiskNumbersEntry(entry.c_str()));
  EXPECT_FALSE(platform::isDiskNumbersEntry("VOSTREL_DISK_NUMBERSX=0"));
  EXPECT_FALSE(platform::isDiskNumbersEntry("PATH=/bin"));
  const std::vector<platform::HandedDisk> back =
      platform::parseDiskNumbers(entry.substr(entry.find('=') + 1));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].number, 0);
  EXPECT_FALSE(back[0].virtualStick);
  EXPECT_EQ(back[0].name, "vda");
  EXPECT_EQ(back[0].deviceId, "254:0");
  EXPECT_EQ(back[1].number, 3);
  EXPECT_TRUE(back[1].virtualStick);
  EXPECT_EQ(back[1].name, "/dev/loop7");
  EXPECT_EQ(back[1].imagePath, stick.imagePath);

  const char* bad[] = {
      "1\tdisk\tsdb",               // no device
      "-1\tdisk\tsdb\t8:16",        // no such number
      "20\tdisk\tsdb\t8:16",        // past the disks looked at
      "x\tdisk\tsdb\t8:16",         // no number
      "1\tstick\t/dev/loop1\t7:1",  // a stick without its image
      "1\tcdrom\tsr0\t11:0",        // no such kind
  };
  for (const char* line : bad) EXPECT_TRUE(platform::parseDiskNumbers(line).empty()) << line;
}

TEST(RunProgram, PassesArgumentsAsTheyAreAndCapturesBothStreams) {
  const std::string marker = "/tmp/vostrel-process-test-" + std::to_string(getpid());
  auto r = platform::runProgram("printf", {"%s|", "a b", "$(touch " + marker + ")", "*", "\"q\"", ""});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "a b|$(touch " + marker + ")|*|\"q\"||");
  EXPECT_FALSE(fs::exists(marker));

  r = platform::runProgram("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.output.find("out\n"), std::string::npos);
  EXPECT_NE(r.output.find("err\n"), std::string::npos);

  r = platform::runProgram("vostrel-no-such-program", {});
  EXPECT_FALSE(r.started);
  EXPECT_NE(platform::lastError().find("vostrel-no-such-program"), std::string::npos);
}

// Output past what is kept is never passed off as the whole answer: by
// default the tail is kept and the cut said; asked for more, all of it.
TEST(RunProgram, OutputPastWhatIsKeptIsSaidToBeCut) {
  const std::vector<std::string> threeMiB = {"-c", "head -c 3145728 /dev/zero | tr '\\0' x; echo end"};
  auto r = platform::runProgram("sh", threeMiB);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.outputCut);
  EXPECT_LT(r.output.size(), 3145728u);
  EXPECT_EQ(r.output.substr(r.output.size() - 4), "end\n");
  r = platform::runProgram("sh", threeMiB, -1, std::string(), 4u << 20);
  EXPECT_FALSE(r.outputCut);
  EXPECT_EQ(r.output.size(), 3145728u + 4);
  r = platform::runProgram("sh", {"-c", "echo short"});
  EXPECT_FALSE(r.outputCut);
}

TEST(RunProgram, ATimeOutKillsTheWholeProcessGroup) {
  // The shell prints its background child's id, then waits for it.
  auto r = platform::runProgram("sh", {"-c", "sleep 60 & echo $!; wait"}, 500);
  KillOnExit grandchild{static_cast<pid_t>(std::atoi(r.output.c_str()))};
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  ASSERT_GT(grandchild.pid, 0) << r.output;
  EXPECT_TRUE(processGone(grandchild.pid));
}

TEST(RunProgram, EndsWithTheChildEvenWhenSomethingElseHoldsThePipe) {
  // The background sleep keeps the output pipe open; runProgram must not wait for it.
  auto r = platform::runProgram("sh", {"-c", "sleep 60 & echo $!"});
  KillOnExit leftover{static_cast<pid_t>(std::atoi(r.output.c_str()))};
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GT(leftover.pid, 0) << r.output;
}

TEST(ChildProcess, PeeksWithoutTakingAndDrains) {
  // The child goes on only when the test creates the go file.
  const std::string go = (fs::temp_directory_path() / ("vostrel-go-" + std::to_string(getpid()))).string();
  struct RemoveGo {
    std::string p;
    ~RemoveGo() { std::remove(p.c_str()); }
  } removeGo{go};
  auto child = platform::ChildProcess::startCommandLine(
      "sh -c \"printf hello; while [ ! -e '" + go + "' ]; do sleep 0.05; done; printf ' world'; exit 3\"",
      true, true);
  ASSERT_TRUE(child.isStarted()) << platform::lastError();
  KillOnExit guard{static_cast<pid_t>(child.processId())};

  char buf[50];
  uint32_t n = 0;
  for (int i = 0; i < 500 && n < 5; ++i) {
    n = child.peekOutput(buf, sizeof buf);
    if (n < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(std::string(buf, n), "hello");
  EXPECT_EQ(child.peekOutput(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_TRUE(child.isRunning());

  std::ofstream(go).put('x');
  EXPECT_EQ(child.wait(), 3);
  EXPECT_FALSE(child.isRunning());
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(child.drainOutput(), "hello world");
  EXPECT_EQ(child.peekOutput(buf, sizeof buf), 0u);
  EXPECT_EQ(child.drainOutput(), "");
}

TEST(ChildProcess, ATalkativeChildDoesNotBlockOnItsPipe) {
  auto child = platform::ChildProcess::startCommandLine(
      "sh -c \"head -c 3000000 /dev/zero; echo end\"", true, true);
  ASSERT_TRUE(child.isStarted());
  KillOnExit guard{static_cast<pid_t>(child.processId())};
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.drainOutput().size(), 3000004u);
}

TEST(ChildProcess, IsFoundInTheProcessListByItsName) {
  // A copy of sleep under a name nothing else on the machine uses.
  const std::string name = "vsleep" + std::to_string(getpid() % 100000) + ".exe";
  const fs::path dir = fs::temp_directory_path() / ("vostrel-proc-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct RemoveDir {
    fs::path p;
    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } removeDir{dir};
  fs::copy_file("/bin/sleep", dir / name);
  fs::permissions(dir / name, fs::perms::owner_all);

  EXPECT_FALSE(platform::isProcessRunning(name));
  auto child = platform::ChildProcess::startCommandLine("\"" + (dir / name).string() + "\" 60",
                                                        true, false);
  ASSERT_TRUE(child.isStarted()) << platform::lastError();
  KillOnExit guard{static_cast<pid_t>(child.processId())};
  EXPECT_TRUE(platform::isProcessRunning(name));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(platform::isProcessRunning(upper));  // names compare as on Windows

  kill(guard.pid, SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_FALSE(platform::isProcessRunning(name));
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  auto child = platform::ChildProcess::startCommandLine("vostrel-no-such-program /x", true, true);
  EXPECT_FALSE(child.isStarted());
  EXPECT_FALSE(child.isRunning());
  EXPECT_EQ(child.processId(), 0u);
  EXPECT_NE(platform::lastError().find("vostrel-no-such-program"), std::string::npos);
}

// A program's output read as a stream: its bytes whole and apart from its
// error output, however much of that it writes meanwhile (more than a pipe
// holds); one whose output is not read to its end is stopped, not waited for.
TEST(ProgramOutput, StreamsTheOutputApartFromTheErrorsAndStopsAProgramGivenUpOn) {
  platform::ProgramOutput whole = platform::ProgramOutput::start(
      "sh", {"-c", "head -c 300000 /dev/zero >&2; head -c 5000000 /dev/zero | tr '\\0' x; echo bad >&2; exit 3"});
  ASSERT_TRUE(whole.isStarted());
  std::vector<uint8_t> bytes(5000000);
  ASSERT_TRUE(whole.readExactly(bytes.data(), 4000000));
  ASSERT_TRUE(whole.skip(999999));
  ASSERT_TRUE(whole.readExactly(bytes.data(), 1));
  EXPECT_EQ(bytes[0], 'x');
  EXPECT_FALSE(whole.skip(1));  // the output has ended
  EXPECT_EQ(whole.finish(), 3);
  EXPECT_EQ(whole.errorOutput().substr(whole.errorOutput().size() - 4), "bad\n");

  platform::ProgramOutput endless = platform::ProgramOutput::start("sh", {"-c", "exec cat /dev/zero"});
  ASSERT_TRUE(endless.isStarted());
  ASSERT_TRUE(endless.readExactly(bytes.data(), 100));
  EXPECT_EQ(endless.finish(), -1);

  EXPECT_FALSE(platform::ProgramOutput::start("vostrel-no-such-program", {}).isStarted());
}

// Every program run is announced once it ended, with what a log needs: the
// program, its arguments, its exit code and its output; one that did not
// start with the layer's word.
TEST(ProgramRuns, AreAnnouncedWhenTheyEnd) {
  std::vector<platform::ProgramRun> runs;
  platform::setProgramRunListener([&runs](const platform::ProgramRun& r) { runs.push_back(r); });
  platform::runProgram("sh", {"-c", "echo one; echo two >&2; exit 4", "x y"});
  platform::runProgram("vostrel-no-such-program", {"/x"});
  auto child = platform::ChildProcess::startCommandLine("sh -c \"exit 5\"", true, false);
  ASSERT_TRUE(child.isStarted());
  EXPECT_EQ(child.wait(), 5);
  child.wait();  // reaped once, announced once
  platform::setProgramRunListener(nullptr);
  platform::runProgram("true", {});  // nobody listens any more

  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].started);
  EXPECT_NE(runs[0].program.find("sh"), std::string::npos);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-c", "echo one; echo two >&2; exit 4", "x y"}));
  EXPECT_EQ(runs[0].exitCode, 4);
  EXPECT_EQ(runs[0].output, "one\ntwo\n");
  EXPECT_FALSE(runs[1].started);
  EXPECT_NE(runs[1].error.find("vostrel-no-such-program"), std::string::npos) << runs[1].error;
  EXPECT_TRUE(runs[2].started);
  EXPECT_EQ(runs[2].args, (std::vector<std::string>{"-c", "exit 5"}));
  EXPECT_EQ(runs[2].exitCode, 5);
}

TEST(ProgramRuns, LastLinesOfAnOutput) {
  struct Case {
    const char* output;
    size_t count;
    const char* last;
  };
  for (const Case& c : std::vector<Case>{
           {"", 3, ""},
           {"a\nb\nc\nd\n", 2, "c\nd"},
           {"a\nb", 5, "a\nb"},
           {"a\n\n\nb\n\n", 2, "a\nb"},                // blank lines do not count
           {"x\r\n10%\r20%\r100%\n", 2, "20%\n100%"},  // a redrawn progress line
       })
    EXPECT_EQ(platform::lastLines(c.output, c.count), c.last) << c.output;
}

TEST(FindProgram, LooksBesideTheExecutableThenOnPath) {
  testsupport::TempDir dir;
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string name = "vtool" + std::to_string(getpid());
  struct RemoveBeside {
    fs::path p;
    ~RemoveBeside() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } removeBeside{beside / name};

  // PATH is "a:b"; the program in a is not executable and is passed over.
  testsupport::FakeTools b(dir.file("b"), testsupport::FakeTools::Alone);
  testsupport::FakeTools a(dir.file("a"));
  ASSERT_TRUE(b.add(name, ""));
  std::ofstream(a.program(name)) << "#!/bin/sh\n";
  fs::permissions(a.program(name), fs::perms::owner_read);
  ASSERT_TRUE(a.ok());

  EXPECT_EQ(platform::findProgram(name), b.program(name));
  // A Windows name also finds the program without ".exe".
  EXPECT_EQ(platform::findProgram(name + ".exe"), b.program(name));
  EXPECT_EQ(platform::findProgram("vostrel-no-such-program"), "");

  std::ofstream(beside / name) << "#!/bin/sh\n";
  fs::permissions(beside / name, fs::perms::owner_all);
  EXPECT_EQ(platform::findProgram(name), (beside / name).string());
}

// Root takes no program from a folder of PATH that names the current folder
// or that someone else may change, nor a program someone else may change:
// PATH may come from the user who raised it.
TEST(FindProgram, RootTakesNoProgramAnotherUserMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::TempDir dir;
  const std::string name = "vtool" + std::to_string(getpid());
  struct Case {
    const char* what;
    const char* folder;  // below dir; PATH holds it relative when it starts with "."
    uid_t folderOwner;
    mode_t folderMode;
    uid_t programOwner;
    mode_t programMode;
  };
  const Case cases[] = {
      {"relative folder", "./rel", 0, 0755, 0, 0755},
      {"folder of another user", "user", 65534, 0755, 0, 0755},
      {"folder others may write", "shared", 0, 0777, 0, 0755},
      {"program of another user", "prog", 0, 0755, 65534, 0755},
      {"program others may write", "progw", 0, 0755, 0, 0757},
  };
  const std::string was = fs::current_path().string();
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = fs::path(dir.path()) / c.folder;
    fs::create_directories(folder);
    const std::string program = (folder / name).string();
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(chown(program.c_str(), c.programOwner, 0), 0);
    ASSERT_EQ(chmod(program.c_str(), c.programMode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    testsupport::ScopedEnvironment env;
    env.set("PATH", c.folder[0] == '.' ? std::string(c.folder) : folder.string());
    EXPECT_EQ(platform::findProgram(name), "");
  }
  fs::current_path(was);
}

}  // namespace
