// vostrel-cli make and reset: the calls the window makes (target, start, one
// poll a second until the job, decoration included, ended), printed as they go.
#include "programs/cli/cli_make.h"
#include "programs/cli/cli_exit_codes.h"
#include "programs/cli/cli_verify.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "disk/device_text.h"
#include "disk/usb_device_record.h"
#include "maker/stick_list.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "maker/make_error.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/user_file.h"
#include "programs/cli/cli_help.h"
#include "programs/cli/cli_stick.h"

bool confirmsWipe(const std::string& answer) {
  size_t first = answer.find_first_not_of(" \t\r");
  if (first == std::string::npos) return false;
  const size_t last = answer.find_last_not_of(" \t\r");
  std::string word = answer.substr(first, last - first + 1);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "OK";
}

const char* failureAdvice(platform::FailureKind kind) {
  using platform::FailureKind;
  switch (kind) {
    case FailureKind::WriteProtected: return "U盘处于写保护状态：请关闭U盘上的写保护开关，或换一个U盘";
    case FailureKind::NoRoom: return "U盘空间不足：请换一个容量更大的U盘（至少 2GB）";
    case FailureKind::InUse: return "U盘正被其他程序使用：请关闭使用U盘的程序或卸载它的分区后再试";
    case FailureKind::PackageBad: return "安装包缺失或已损坏：请重新安装本程序，或用 --package 指定完好的安装包";
    case FailureKind::StickRemoved: return "U盘已被拔出：请重新插入U盘后再做一次";
    case FailureKind::DeviceError: return "读写U盘出错，U盘可能已损坏：请拔下重插后再试，仍然失败请换一个U盘";
    case FailureKind::NoRights: return "没有打开U盘的权限：请用管理员权限运行";
    case FailureKind::VolumeDamaged: return "U盘上的数据卷需要先修复：请先修复它（Windows 上用 chkdsk，Linux 上用 ntfsfix），或备份数据后用常规制作（去掉 --lossless，会清空U盘）";
    case FailureKind::ToolFailed:
    case FailureKind::Unknown: break;
  }
  return "";
}

namespace {

constexpr unsigned kPollIntervalMs = 1000;
// "The stick image cannot be used", the first line of the reason when the
// image given could not be attached.
constexpr char kNoStickText[] = "无法使用U盘映像文件";

// The wipe warnings, as the window words them.
constexpr char kWipeWarningTitle[] = "警告";
constexpr char kMakeWipeWarning[] = "警告！制作将清空U盘中的数据，请确认U盘中重要数据已备份。";
constexpr char kResetWipeWarning[] = "警告！重置U盘将删除U盘上的启动分区和所有数据，U盘将恢复为一个普通的数据分区。";
// The one answer that confirms.
constexpr char kConfirmAnswer[] = "OK";

struct Options {
  bool lossless = false;
  bool yes = false;
  bool verify = false;  // read the made stick back
  std::string package;
};

int usage(const char* command, const std::string& why) {
  std::fprintf(stderr, "vostrel-cli %s: %s\n", command, why.c_str());
  return printUsageError(cliCommand(command));
}

// False (after printing why) when the command line is not usable.
bool parseOptions(const char* command, bool isMake, const std::vector<std::string>& args,
                  Options& o, StickOptions& sticks, int& status) {
  const std::string problem =
      commandLineProblem(args, {"--package", "--disk", "--stick-image", "--stick-maker", "--stick-model"});
  if (!problem.empty()) return (status = usage(command, problem)), false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    std::string error;
    if (a == "--yes") {
      o.yes = true;
    } else if (isMake && a == "--verify") {
      o.verify = true;
    } else if (isMake && a == "--lossless") {
      o.lossless = true;
    } else if (isMake && a == "--package") {
      if (!hasValue) return (status = usage(command, "--package 缺少安装包文件")), false;
      o.package = args[++i];
    } else if (sticks.take(args, i, error)) {
      if (!error.empty()) return (status = usage(command, error)), false;
    } else {
      return (status = usage(command, "无法识别的参数 \"" + a + "\"")), false;
    }
  }
  if (sticks.images().size() + (sticks.hasDisk() ? 1 : 0) != 1)
    return (status = usage(command, kOneStickText)), false;
  return true;
}

// The wipe warning on a terminal; without one, only --yes lets the job start.
// The answer asked for ("OK", in any case, spaces around it ignored)
// confirms; any other answer cancels, and the user is told so.
bool confirmWipe(bool isMake, const UsbDeviceRecord& stick) {
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "vostrel-cli: 此操作会清空U盘；没有终端时请加 --yes 确认\n");
    return false;
  }
  std::printf("%s: %s\n", kWipeWarningTitle, isMake ? kMakeWipeWarning : kResetWipeWarning);
  std::printf("U盘：%s\n", stickIdentityLine(stick).c_str());
  std::printf("输入 %s 并回车继续，其他任何回答都会取消：", kConfirmAnswer);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  if (confirmsWipe(answer)) return true;
  std::fprintf(stderr, "vostrel-cli: 回答不是“%s”，按取消处理\n", kConfirmAnswer);
  return false;
}

// The window refuses to close while a job runs; an interrupt here is refused
// the same way, so no stick is left half-written.
constexpr char kInterruptRefused[] = "\nvostrel-cli: 任务正在进行，不能中断\n";

// What to do about a failed job's kind of fault, its reason as it stands,
// then where its log lies.
void printFailure(const std::string& reason, platform::FailureKind kind = platform::FailureKind::Unknown) {
  const char* advice = failureAdvice(kind);
  if (*advice) std::fprintf(stderr, "vostrel-cli: %s\n", advice);
  if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  const std::string log = lastJobLogPath();
  if (!log.empty()) std::fprintf(stderr, "vostrel-cli: 日志：%s\n", log.c_str());
}

// A line for every step and percent the job publishes, as it publishes them;
// one poll a second until the job ended, as the window polls. Returns the
// job's exit status: 0, or its result code.
int followJob(BootStickMaker& maker) {
  JobListening steps([](const JobEvent& e) {
    if (e.kind != JobEvent::Step) return;
    std::printf("%d%% %s\n", e.percent, e.stepText.c_str());
    std::fflush(stdout);
  });
  // The Windows XP tool publishes nothing: what the polls see is all there is.
  const bool onlyPolls = platform::isWindowsXp();
  int lastPercent = -1;
  std::string lastText;
  for (;;) {
    platform::sleepMs(kPollIntervalMs);
    // Prepared as the window prepares them: a poll that writes no percent
    // (the Windows XP path) shows the job running towards 95.
    int percent = 95;
    int code = 0;
    std::string text;
    std::string reason;
    const JobState state = maker.poll(&percent, &text, &code, &reason);
    if (onlyPolls && (percent != lastPercent || text != lastText)) {
      std::printf("%d%% %s\n", percent, text.c_str());
      std::fflush(stdout);
      lastPercent = percent;
      lastText = text;
    }
    if (state == JobState::Succeeded) return 0;
    if (state == JobState::Failed) {
      std::fprintf(stderr, "vostrel-cli: 任务失败，结果代码 %d（%s）\n", code,
                   platform::failureKindName(maker.failureKind()));
      printFailure(reason, maker.failureKind());
      return code != 0 ? code : kExitNoJob;
    }
  }
}

int runJob(const char* command, bool isMake, const std::vector<std::string>& args) {
  Options o;
  StickOptions sticks;
  int status = 0;
  if (!parseOptions(command, isMake, args, o, sticks, status)) return status;

  std::string error;
  if (!sticks.attachImages(error)) {
    // A job the user asked for that found no stick: its reason and its log
    // as for one that failed on the stick.
    const std::string reason = std::string(kNoStickText) + "\n" + error;
    JobLog log(command, std::string(command) + " of stick image " + sticks.images().front());
    log.fail(reason);
    std::fprintf(stderr, "vostrel-cli: %s\n", isMake ? "制作失败" : "重置失败");
    printFailure(reason);
    return kExitNoStick;
  }
  const int disk = sticks.targetDisk(error);
  if (disk < 0) {
    std::fprintf(stderr, "vostrel-cli: %s\n", error.c_str());
    return kExitNoStick;
  }

  // Only a stick the window would list can be the target.
  UsbDeviceRecord listed;
  if (!listedStick(disk, listed)) {
    const std::string& given = sticks.diskText();
    const std::string named = std::to_string(disk) == given ? "磁盘 " + given : given + "（磁盘 " + std::to_string(disk) + "）";
    std::fprintf(stderr, "vostrel-cli: %s 不是可移动U盘，未做任何改动\n", named.c_str());
    return kExitNoStick;
  }
  const UsbDeviceRecord* stick = &listed;

  // The window asks before every standard make and every reset, never before a
  // lossless make.
  const bool asks = !(isMake && o.lossless);
  if (asks && !o.yes && !confirmWipe(isMake, *stick)) {
    std::fprintf(stderr, "vostrel-cli: 已取消，U盘未改动\n");
    return kExitCancelled;
  }

  // A package the user names is opened once with their rights and read
  // through what was opened: a raised run reads nothing the user could not.
  platform::UserFile package;
  if (isMake && !o.package.empty()) {
    package = platform::UserFile::openForReading(o.package);
    if (package.name().empty()) {
      std::fprintf(stderr, "vostrel-cli: %s\n", "制作失败！");
      printFailure(std::string(makeErrorText(MakePackageFailed)) + "：" + platform::lastError(),
                   platform::FailureKind::PackageBad);
      return MakePackageFailed;
    }
  }

  BootStickMaker maker;
  if (!package.name().empty()) maker.setArchivePath(package.name(), o.package);
  maker.setStick(choiceOf(*stick));

  platform::InterruptRefusal refusal(kInterruptRefused);
  const StartResult started = isMake ? maker.startMake(!o.lossless) : maker.startReset();
  if (started == StartResult::NotStarted) {
    std::fprintf(stderr, "vostrel-cli: %s\n", isMake ? "制作失败！" : "重置U盘失败！");
    const std::string reason = jobReason();
    if (!reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
    // Refused before it started (the package, the XP tool): its result code.
    const int code = jobStatus().resultCode;
    return code != 0 ? code : kExitNoJob;
  }
  const int result = followJob(maker);
  std::printf("%s\n", isMake ? (result == 0 ? "制作完成" : "制作失败")
                             : (result == 0 ? "重置完成" : "重置失败"));
  if (result == 0 && o.verify) return printStickChecks(stick->diskNumber, maker.archivePath(), maker.archiveName());
  return result;
}

}  // namespace

int cliMake(const std::vector<std::string>& args) { return runJob("make", true, args); }

int cliReset(const std::vector<std::string>& args) { return runJob("reset", false, args); }
