#include "maker/boot_stick_maker.h"

#include <system_error>
#include <thread>

#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "maker/decoration.h"
#include "maker/job_iso.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "maker/layout_constants.h"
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
    : toolPath(platform::executableDirectory() + "ZQV.dll"),
      archivePath(platform::executableDirectory() + "ZQV") {}

BootStickMaker::~BootStickMaker() = default;

int BootStickMaker::startMake(bool standard) {
  // Windows XP is never made losslessly: the tool formats the whole stick.
  // Its package is checked before the tool wipes anything; the outcome stays
  // in the status block for a caller that asks.
  if (platform::isWindowsXp()) {
    std::string what = "Windows XP make with " + toolPath + "\n" + stickLogLine(diskNumber);
    // So is its ISO, and the copy phase two unpacks is kept for it.
    PackageReader package;
    auto iso = std::make_shared<JobIso>();
    const bool opened = package.open(archivePath);
    const std::string openError = opened ? std::string() : platform::lastError();
    what += "\n" + packageLogLine(archivePath, package, openError);
    JobReport report;
    if (!opened)
      report.refuse(MakePackageFailed, openError);
    else if (!checkPackage(package, kMemberRoom))
      report.refuse(MakePackageFailed, platform::lastError());
    else if (const int code = iso->prepare(package, 0); code != MakeOk)
      report.refuse(static_cast<MakeError>(code), platform::lastError());
    if (report.failed()) {
      JobLog log("make", what);
      beginJob();
      failJob(report);
      return -1;
    }
    xpIso = iso;
    return startXpJob("make", what, xpMakeCommandLine(toolPath, diskNumber, archivePath));
  }
  const int disk = diskNumber;
  const std::string archive = archivePath;
  dressesVolume_ = standard;
  if (!standard) return startWorker([disk, archive] { runLosslessMake(disk, archive); }) ? 1 : -1;
  return startWorker([disk, archive] { runStandardMake(disk, archive); }) ? 1 : -1;
}

// 0 when the reset runs. When no thread could be made the block is ended with
// code 0, which a poll would read as a finished reset, so -1 says so instead.
int BootStickMaker::startReset() {
  dressesVolume_ = true;
  // Likewise a tool that never started: its first poll would find no output
  // and report the reset done.
  if (platform::isWindowsXp())
    return startXpJob("reset", "Windows XP reset with " + toolPath + "\n" + stickLogLine(diskNumber),
                      xpResetCommandLine(toolPath, diskNumber)) == 1
               ? 0
               : -1;
  const int disk = diskNumber;
  return startWorker([disk] { runReset(disk); }) ? 0 : -1;
}

int BootStickMaker::startXpJob(const std::string& kind, const std::string& what, const std::string& commandLine) {
  xpLog = std::make_shared<JobLog>(kind, what);
  xpMakes = kind == "make";
  if (!xpMakes) xpIso.reset();
  const int started = startXpTool(*this, commandLine);
  if (started != 1) {
    // As a job refused before it wrote anything: its code and reason stay
    // in the status block for a caller that asks.
    beginJob();
    failJob(MakeFormatFailed);
    xpLog.reset();
    xpIso.reset();
  }
  return started;
}

int BootStickMaker::poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) {
  // On Windows XP the tool's state machine answers and no output is written
  // but the reason of a failure.
  if (platform::isWindowsXp()) {
    XpOutcome outcome;
    const int r = pollXp(*this, outcome);
    if (reason) *reason = outcome.reason;
    if (r == -1 && resultCode) *resultCode = outcome.code;
    if (r != 0 && xpLog) {
      if (r == -1)
        xpLog->fail(outcome.code, outcome.reason);
      else
        xpLog->finish();
      xpLog.reset();
    }
    return r;
  }
  JobStatus& status = jobStatus();
  bool busy;
  int code;
  std::string text;
  bool untouched;
  {
    // The worker sets its failure code and clears busy together under this
    // mutex; reading both under it keeps a failure from passing as success.
    std::lock_guard<std::mutex> lock(status.mutex);
    busy = status.busy;
    code = status.resultCode;
    text = status.stepText;
    untouched = status.report.untouched();
    if (reason) *reason = status.reason;
  }
  if (stepText) *stepText = text;
  if (percent) *percent = status.percent;
  if (resultCode) *resultCode = code;
  // A job refused before it wrote (before it held the stick, or refused by
  // its report: no package, no room, the stick in use elsewhere) leaves the
  // stick as the user had it: nothing is dressed on it either.
  if (!status.stickHeld) untouched = true;
  // A lossless make leaves the user's volume as it was.
  if (!busy && !untouched && dressesVolume_) decorateVolume();
  if (code != 0) return -1;
  return busy ? 0 : 1;
}

std::string BootStickMaker::jobLogPath() const { return lastJobLogPath(); }

bool BootStickMaker::leftStickUntouched(int resultCode, const std::string& reason) {
  return resultCode == MakePackageFailed || resultCode == MakeNoRoom || stickWasInUse(reason);
}

bool BootStickMaker::stickWasInUse(const std::string& reason) {
  return reason.find(kStickInUseText) != std::string::npos;
}

namespace {

// The UEFI boot partition as the makes lay it: 400 MiB ending in the disk's
// last 4 KiB. While a make is unfinished it is the stick's only partition and
// may hold the letter the data volume had.
bool isUefiBootPartition(const PartitionEntry& e, uint64_t diskSize) {
  const uint64_t end = static_cast<uint64_t>(e.startOffset + e.length);
  return static_cast<uint64_t>(e.length) == kUefiPartitionSize && end <= diskSize &&
         end + kPartitionAlignment > diskSize;
}

}  // namespace

bool BootStickMaker::letterIsDataVolume() const {
  DiskDrive disk;
  if (diskNumber < 0 || driveLetter == 0 || !disk.probe(diskNumber, true)) return false;
  for (const PartitionEntry& e : disk.copyEntries())
    if (e.letter != 0 && static_cast<char16_t>(e.letter) == driveLetter)
      return !isUefiBootPartition(e, disk.diskSize());
  return false;  // the letter names no volume of this stick (any more)
}

void BootStickMaker::decorateVolume() {
  if (letterIsDataVolume()) ::decorateVolume(driveLetter);
}
