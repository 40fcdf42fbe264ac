#include "maker/boot_stick_maker.h"

#include <system_error>
#include <thread>

#include "disk/package_reader.h"
#include "maker/job_iso.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "maker/package_check.h"
#include "maker/xp_make.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/system.h"

bool startWorker(std::function<void()> procedure) {
  // Running before the thread exists, so a poll right after the start never
  // sees the previous job's end.
  beginJob();
  try {
    std::thread(std::move(procedure)).detach();
  } catch (const std::system_error& e) {
    platform::setLastError(std::string("start the worker thread: ") + e.what());
    endJob();
    return false;
  }
  return true;
}

BootStickMaker::BootStickMaker()
    : toolPath_(platform::executableDirectory() + "ZQV.dll"),
      archivePath_(platform::executableDirectory() + "ZQV") {}

BootStickMaker::~BootStickMaker() = default;

bool BootStickMaker::findStick(const std::string& kind, UsbDeviceRecord* stick) {
  std::string why;
  if (findChosenStick(stick_, stick, &why)) return true;
  // Nothing was held or written: the stick stays as it is.
  xpJob_.reset();
  JobLog log(kind, kind + " of " + stick_.placeText());
  JobReport report;
  report.refuse(MakePartitionTableFailed, why, platform::FailureKind::StickRemoved);
  beginJob();
  failJob(report);
  platform::setLastError(why);
  return false;
}

StartResult BootStickMaker::startMake(bool standard) {
  UsbDeviceRecord stick;
  if (!findStick("make", &stick)) return StartResult::NotStarted;
  const int diskNumber = stick.diskNumber;
  // Windows XP is never made losslessly: the tool formats the whole stick.
  // Its package is checked before the tool wipes anything; the outcome stays
  // in the status block for a caller that asks.
  if (platform::isWindowsXp()) {
    std::string what = "Windows XP make with " + toolPath_ + "\n" + stickLogLine(diskNumber);
    // So is its ISO, and the copy phase two unpacks is kept for it.
    PackageReader package;
    auto iso = std::make_shared<JobIso>();
    const bool opened = package.open(archivePath_, archiveName());
    const std::string openError = opened ? std::string() : platform::lastError();
    what += "\n" + packageLogLine(archiveName(), package, openError);
    JobReport report;
    if (!opened)
      report.refuse(MakePackageFailed, openError);
    else if (!checkPackage(package, kMemberRoom))
      report.refuseHere(MakePackageFailed);
    else if (const int code = iso->prepare(package, 0); code != MakeOk)
      report.refuse(static_cast<MakeError>(code), platform::lastError());
    if (report.failed()) {
      xpJob_.reset();
      JobLog log("make", what);
      beginJob();
      failJob(report);
      return StartResult::NotStarted;
    }
    return startXpJob("make", what, xpMakeCommandLine(toolPath_, diskNumber, archivePath_),
                      std::make_unique<XpJob>(diskNumber, true, std::move(iso)));
  }
  const int disk = diskNumber;
  const std::string archive = archivePath_;
  const std::string name = archiveName();
  const bool started = standard ? startWorker([disk, archive, name] { runStandardMake(disk, archive, name); })
                                : startWorker([disk, archive, name] { runLosslessMake(disk, archive, name); });
  return started ? StartResult::Started : StartResult::NotStarted;
}

// When no thread could be made the block is ended with code 0, which a poll
// would read as a finished reset: the start says so instead.
StartResult BootStickMaker::startReset() {
  UsbDeviceRecord stick;
  if (!findStick("reset", &stick)) return StartResult::NotStarted;
  const int disk = stick.diskNumber;
  // Likewise a tool that never started: its first poll would find no output
  // and report the reset done.
  if (platform::isWindowsXp())
    return startXpJob("reset", "Windows XP reset with " + toolPath_ + "\n" + stickLogLine(disk),
                      xpResetCommandLine(toolPath_, disk), std::make_unique<XpJob>(disk, false, nullptr));
  return startWorker([disk] { runReset(disk); }) ? StartResult::Started : StartResult::NotStarted;
}

StartResult BootStickMaker::startXpJob(const std::string& kind, const std::string& what,
                                       const std::string& commandLine, std::unique_ptr<XpJob> job) {
  // A new job closes the pipe of an older one still held.
  xpJob_.reset();
  xpLog_ = std::make_unique<JobLog>(kind, what);
  if (job->start(commandLine) != StartResult::Started) {
    // As a job refused before it wrote anything: its code and reason stay
    // in the status block for a caller that asks.
    beginJob();
    failJob(MakeFormatFailed);
    xpLog_.reset();
    return StartResult::NotStarted;
  }
  xpJob_ = std::move(job);
  return StartResult::Started;
}

bool BootStickMaker::xpToolRunning() const { return xpJob_ && xpJob_->toolRunning(); }

JobState BootStickMaker::poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) {
  // On Windows XP the tool's state machine answers and no output is written
  // but the reason of a failure.
  if (platform::isWindowsXp() && xpJob_) {
    XpOutcome outcome;
    const JobState r = xpJob_->poll(outcome);
    if (reason) *reason = outcome.reason;
    if (r == JobState::Failed && resultCode) *resultCode = outcome.code;
    if (r != JobState::Running && xpLog_) {
      if (r == JobState::Failed)
        xpLog_->fail(outcome.code, outcome.reason);
      else
        xpLog_->finish();
      xpLog_.reset();
    }
    return r;
  }
  JobStatus& status = jobStatus();
  bool busy;
  int code;
  std::string text;
  {
    // The worker sets its failure code and clears busy together under this
    // mutex; reading both under it keeps a failure from passing as success.
    std::lock_guard<std::mutex> lock(status.mutex);
    busy = status.busy;
    code = status.resultCode;
    text = status.stepText;
    if (reason) *reason = status.reason;
  }
  if (stepText) *stepText = text;
  if (percent) *percent = status.percent;
  if (resultCode) *resultCode = code;
  if (code != 0) return JobState::Failed;
  return busy ? JobState::Running : JobState::Succeeded;
}

std::string BootStickMaker::jobLogPath() const { return lastJobLogPath(); }

bool BootStickMaker::leftStickUntouched() const {
  if (xpJob_ || jobStatus().busy) return false;
  return lastJobReport().untouched();
}

platform::FailureKind BootStickMaker::failureKind() const {
  if (xpJob_ || jobStatus().busy) return platform::FailureKind::Unknown;
  return lastJobReport().kind();
}
