// vostrel-cli: the engine from the command line. Each subcommand is one entry
// of the table below, implemented in its own cli_<name>.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/device_text.h"
#include "platform/console.h"
#ifdef VOSTREL_CLI_TEST_SWITCHES
#include "platform/fault_injection.h"
#endif
#include "platform/files.h"
#include "platform/session.h"
#include "platform/system.h"
#ifdef VOSTREL_CLI_TEST_SWITCHES
#include "platform/virtual_stick.h"
#endif
#include "programs/cli/cli_help.h"
#include "programs/cli/cli_exit_codes.h"
#include "programs/cli/cli_list.h"
#include "programs/cli/cli_make.h"
#include "programs/cli/cli_verify.h"

namespace {

struct Command {
  const char* name;  // its help is cliCommand(name)
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"list", cliList},
    {"make", cliMake},
    {"reset", cliReset},
    {"verify", cliVerify},
};

// The switches below exist only in the test build, vostrel-cli-test
// (VOSTREL_CLI_TEST_SWITCHES); the shipped program knows none of them.
#ifdef VOSTREL_CLI_TEST_SWITCHES
// Linux only: take the Windows XP path (the formatting tool ZQV.dll beside the
// executable), as the program does when it runs on Windows XP.
constexpr char kWindowsXpSwitch[] = "--windows-xp";

// For tests: the process dies at a crash point (platform/fault_injection.h),
// "--test-crash table-written:N" or "--test-crash volume-resized:N".
constexpr char kTestCrashSwitch[] = "--test-crash";

// For tests that prove the crash tests can fail: "--test-fault
// no-shrink-safeguard" runs the NTFS shrink without keeping what it changes.
constexpr char kTestFaultSwitch[] = "--test-fault";

// For the crash tests: a stick image is written as a real stick is (write
// through where asked, every flush passed on to the image), so that what
// reaches the image between two flushes is what a stick could lose.
constexpr char kTestRealDiskSwitch[] = "--test-real-disk";
#endif

// Every command opens disks or loop devices. Without the rights for that the
// listing would find no stick and a job would fail deep inside; say so before,
// with the command line that has them. Nothing ran: the status of a command
// that ran no job.

// How to run the same command line with the rights: pkexec first (every
// desktop has it, and the package depends on it), sudo where it is set up.
// The program by the path it was started from, absolute when that had a
// folder in it, so that the line works from any folder.
int noRights(const std::vector<std::string>& argv) {
  std::vector<std::string> words = argv;
  if (words.empty()) words.push_back("vostrel-cli");
  if (words.front().find('/') != std::string::npos) words.front() = platform::executableDirectory() + "vostrel-cli";
  // Where no command line gets the rights (Windows), the system's own advice.
  const platform::RightsAdvice advice = platform::rightsAdvice(words);
  if (advice.commandLine.empty()) {
    std::fprintf(stderr, "vostrel-cli: %s\n", advice.text.c_str());
    return kExitNoRights;
  }
  const char* line = advice.commandLine.c_str();
  std::fprintf(stderr, "vostrel-cli: %s\n  pkexec %s\n或者在已配置 sudo 的系统上：\n  sudo %s\n", kNoRightsText, line,
               line);
  return kExitNoRights;
}

int usage() {
  printUsageError(nullptr);
#ifdef VOSTREL_CLI_TEST_SWITCHES
  std::fprintf(stderr, "  %s（放在命令前后均可）按 Windows XP 的方式运行\n", kWindowsXpSwitch);
#endif
  return kExitUsage;
}

#ifdef VOSTREL_CLI_TEST_SWITCHES

// Removes the switch wherever it stands; true when it was there.
bool takeWindowsXpSwitch(std::vector<std::string>& words) {
  bool found = false;
  for (auto it = words.begin(); it != words.end();) {
    if (*it == kWindowsXpSwitch) {
      found = true;
      it = words.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// Removes the switch and its value wherever they stand; false when the value
// names no crash point.
bool takeTestCrashSwitch(std::vector<std::string>& words) {
  for (auto it = words.begin(); it != words.end();) {
    if (*it != kTestCrashSwitch) {
      ++it;
      continue;
    }
    if (it + 1 == words.end() || !platform::armCrash(*(it + 1))) return false;
    it = words.erase(it, it + 2);
  }
  return true;
}

bool takeTestFaultSwitch(std::vector<std::string>& words) {
  for (auto it = words.begin(); it != words.end();) {
    if (*it == kTestRealDiskSwitch) {
      platform::setVirtualSticksAsRealDisks(true);
      it = words.erase(it);
      continue;
    }
    if (*it != kTestFaultSwitch) {
      ++it;
      continue;
    }
    if (it + 1 == words.end() || *(it + 1) != "no-shrink-safeguard") return false;
    platform::setFault(platform::Fault::SkipShrinkSafeguard, true);
    it = words.erase(it, it + 2);
  }
  return true;
}
#endif

}  // namespace

static int run(const std::vector<std::string>& argv) {
  std::vector<std::string> words(argv.begin() + 1, argv.end());
#ifdef VOSTREL_CLI_TEST_SWITCHES
  const bool windowsXp = takeWindowsXpSwitch(words);
  if (!takeTestCrashSwitch(words)) {
    std::fprintf(stderr, "vostrel-cli: %s 需要 table-written:N 或 volume-resized:N\n",
                 kTestCrashSwitch);
    return usage();
  }
  if (!takeTestFaultSwitch(words)) {
    std::fprintf(stderr, "vostrel-cli: %s 需要 no-shrink-safeguard\n", kTestFaultSwitch);
    return usage();
  }
#endif
  if (words.empty()) return usage();
  const std::string command = words.front();
  std::vector<std::string> args(words.begin() + 1, words.end());
  // Help and the version need no rights and touch no disk.
  if (command == "--version") return printVersion();
  if (command == "help" || isHelpWord(command)) {
    if (args.empty()) return printHelp();
    if (isHelpWord(args.front())) return printCommandHelp(*cliCommand("help"));
    if (const CliCommandHelp* help = cliCommand(args.front())) return printCommandHelp(*help);
    std::fprintf(stderr, "vostrel-cli: 没有命令 \"%s\"\n", args.front().c_str());
    return usage();
  }
  const CliCommandHelp* help = cliCommand(command);
  if (help && std::any_of(args.begin(), args.end(), isHelpWord)) return printCommandHelp(*help);
#ifdef VOSTREL_CLI_TEST_SWITCHES
  if (windowsXp) {
    platform::setWindowsXpOverride(true);
    // The window never offers the lossless make on Windows XP: a make there is
    // the standard one, asked for like one.
    const size_t before = args.size();
    args.erase(std::remove(args.begin(), args.end(), std::string("--lossless")), args.end());
    if (command == "make" && args.size() != before)
      std::fprintf(stderr, "vostrel-cli: Windows XP 上不能无损制作，改为常规制作\n");
  }
#endif
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    if (!platform::hasDiskRights()) return noRights(argv);
    return c.run(args);
  }
  std::fprintf(stderr, "vostrel-cli: 无法识别的命令 \"%s\"\n", command.c_str());
  return usage();
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  platform::useUtf8Console();
  return run(platform::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
