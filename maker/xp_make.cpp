#include "maker/xp_make.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "disk/disk_drive.h"
#include "disk/layout_constants.h"
#include "disk/layout_plan.h"
#include "disk/package_reader.h"
#include "formats/mbr_format.h"
#include "maker/decoration.h"
#include "maker/job_iso.h"
#include "maker/job_report.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/partition_files.h"
#include "platform/program_runs.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

constexpr auto kReaderIdle = std::chrono::milliseconds(5);
constexpr size_t kXpTailBytes = 4096;  // enough of the output for a whole reason
// "The boot files could not be put on the stick", the reason's first line
// when phase two fails.
constexpr char kPhaseTwoFailedText[] = "无法写入UEFI启动分区";

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string toolPrefix(const std::string& toolPath, int diskNumber) {
  return quoted(toolPath) + " (hd" + std::to_string(diskNumber) + ")";
}

// Characters of the output taken as 8-bit text in the system's encoding
// (UTF-8 here): a multi-byte character counts once.
size_t characterCount(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Formats partition 1 FAT32: the format tool's status decides. MakeOk, or
// MakeFormatFailed in the report.
MakeError formatFat32(DiskDrive& disk, int diskNumber, JobReport& report) {
  if (!disk.formatPartition(1, true)) return report.failHere(MakeFormatFailed);
  disk.probe(diskNumber, true);
  return MakeOk;
}

// MakeOk, or the code of the step that failed, with why in the report.
MakeError phaseTwo(int diskNumber, const JobIso& iso, JobReport& report) {
  // Disk 0 is the system's first disk: never touched.
  if (diskNumber == 0) return report.refuse(MakePartitionTableFailed, "disk 0 is the system's first disk");

  DiskDrive disk;
  disk.probe(diskNumber, false);
  const std::vector<PartitionEntry> entries = disk.copyEntries();
  if (entries.empty())
    return report.fail(MakePartitionTableFailed,
                       "the formatting tool left no partition on disk " + std::to_string(diskNumber));
  // The length of the one partition the tool made; counted back from the
  // disk's end it gives the data partition's start.
  const uint64_t firstLength = static_cast<uint64_t>(entries.front().length);

  const uint64_t diskSize = disk.diskSize();
  const uint64_t bootNeed = xpBootPartitionSize(iso.size());
  // The data partition keeps the tool's start and gives up its end to the
  // boot partition; a first partition too short for that (or a disk shorter
  // than it claims) would give a table of overlapping or negative partitions.
  if (firstLength > diskSize || firstLength <= bootNeed || alignDown(firstLength - bootNeed) == 0)
    return report.fail(MakeNoRoom, "first partition of disk " + std::to_string(diskNumber) + " (" +
                                       std::to_string(firstLength) + " bytes) has no room for a " +
                                       std::to_string(bootNeed) + "-byte boot partition");
  // The boot partition at the disk's end, alone in the first table write
  // (number 1) and behind the data partition in the final one (number 2).
  const LayoutPlan plan = xpLayout(diskSize, firstLength, bootNeed);
  const LayoutPlan bootPhase = uefiPhaseLayout(plan, false);
  const WantedPartition& bootFirst = bootPhase.table.front();
  const WantedPartition& data = plan.table.front();
  platform::StickHold hold = platform::StickHold::acquire(diskNumber);
  if (!hold.isHeld()) {
    const platform::FailureKind kind = platform::lastErrorKind();
    return report.fail(MakePartitionTableFailed, std::string(kStickInUseText) + platform::lastError(),
                       kind == platform::FailureKind::Unknown ? platform::FailureKind::InUse : kind);
  }

  // Each partition is listed only with its start cleared, so that until its
  // format ends it holds no file system (the tool's, cut shorter, or an older
  // one) that would pass for whole.
  if (!disk.clearVolumeStart(static_cast<int64_t>(bootFirst.start), static_cast<int64_t>(bootFirst.length)) ||
      !disk.writeLayout(bootPhase, false))
    return report.failHere(MakePartitionTableFailed);
  disk.probe(diskNumber, true);
  if (formatFat32(disk, diskNumber, report) != MakeOk) return report.code();
  {
    // Read back from the partition: the boot program must be there.
    platform::PartitionFiles boot;
    if (!openBootPartition(diskNumber, boot) || !unpackBootFiles(disk, boot, iso.path()))
      return report.failHere(MakeIsoUnpackFailed);
  }

  if (!disk.clearVolumeStart(static_cast<int64_t>(data.start), static_cast<int64_t>(data.length)) ||
      !disk.writeLayout(plan, false))
    return report.failHere(MakePartitionTableFailed);
  // The boot records the tool wrote still list its one partition in copies
  // 1..63: they follow the new table.
  if (!disk.rewriteRecordCopies(plan)) return report.failHere(MakeBootDataFailed);
  disk.probe(diskNumber, true);
  return formatFat32(disk, diskNumber, report);
}

}  // namespace

std::string xpMakeCommandLine(const std::string& toolPath, int diskNumber,
                              const std::string& archivePath) {
  if (toolPath.find('"') != std::string::npos || archivePath.find('"') != std::string::npos)
    return std::string();
  return toolPrefix(toolPath, diskNumber) + " format -f -e 550m" + " --archive " +
         quoted(archivePath);
}

std::string xpResetCommandLine(const std::string& toolPath, int diskNumber) {
  if (toolPath.find('"') != std::string::npos) return std::string();
  return toolPrefix(toolPath, diskNumber) + " format -r -f";
}

XpToolPipe::XpToolPipe(platform::ChildProcess process)
    : process_(std::move(process)), processId_(process_.processId()) {
  try {
    reader_ = std::thread(&XpToolPipe::readLoop, this);
  } catch (const std::system_error&) {
    // Without the reader the pipe is still read whenever the output is judged.
  }
}

XpToolPipe::~XpToolPipe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

bool XpToolPipe::drainLocked() {
  const std::string chunk = process_.drainOutput();
  if (chunk.empty()) return false;
  total_ += chunk.size();
  tail_ += chunk;
  if (tail_.size() > kXpTailBytes) tail_.erase(0, tail_.size() - kXpTailBytes);
  if (head_.size() < kXpJudgedBytes)
    head_.append(chunk, 0, std::min(chunk.size(), kXpJudgedBytes - head_.size()));
  return true;
}

void XpToolPipe::readLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (drainLocked()) continue;
    if (!process_.isRunning()) {
      drainLocked();  // what it wrote just before it ended
      return;
    }
    wake_.wait_for(lock, kReaderIdle, [this] { return stopping_; });
  }
}

std::string XpToolPipe::firstBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (head_.size() < kXpJudgedBytes && drainLocked()) {
  }
  return head_;
}

uint64_t XpToolPipe::bytesRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::string XpToolPipe::lastOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (drainLocked()) {
  }
  // A cut first line is dropped: the reason shows whole lines only.
  const size_t newline = tail_.find('\n');
  return total_ > tail_.size() && newline != std::string::npos ? tail_.substr(newline + 1) : tail_;
}

int XpToolPipe::exitStatus() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (drainLocked()) {
    }
  }
  return process_.wait();
}

namespace {
// Enough of the tool's output to say what went wrong.
constexpr size_t kXpReasonLines = 8;
// "The formatting tool failed", what a Windows XP make or reset's reason
// begins with.
constexpr char kXpToolFailedText[] = "格式化工具执行失败";
}  // namespace

XpPhaseState& xpPhaseState() {
  static XpPhaseState state;
  return state;
}

XpJob::XpJob(int diskNumber, bool makes, std::shared_ptr<JobIso> iso)
    : diskNumber_(diskNumber), makes_(makes), iso_(std::move(iso)) {}

StartResult XpJob::start(const std::string& commandLine) {
  if (commandLine.empty()) {
    platform::setLastError("formatting tool: no command line (a path holds a double quote)");
    return StartResult::NotStarted;
  }
  // The tool writes the stick in its own process: our own mounts of it are
  // finished and what others mounted is unmounted first. Whether it may
  // write at all the tool's layer decides (another job's stick is refused).
  platform::StickHold::acquire(diskNumber_).release();
  platform::ChildProcess tool = platform::ChildProcess::startCommandLine(commandLine, true, true);
  if (!tool.isStarted()) return StartResult::NotStarted;
  toolPid_ = tool.processId();
  pipe_ = std::make_shared<XpToolPipe>(std::move(tool));
  return StartResult::Started;
}

bool XpJob::toolRunning() const { return platform::isProcessRunning(kXpToolName, toolPid_); }

JobState XpJob::end(JobState state, const XpOutcome& outcome) {
  iso_.reset();
  ended_ = true;
  endState_ = state;
  endOutcome_ = outcome;
  return state;
}

JobState XpJob::poll(XpOutcome& outcome) {
  outcome = XpOutcome();
  if (ended_) {
    outcome = endOutcome_;
    return endState_;
  }
  XpPhaseState& state = xpPhaseState();
  if (state.phaseTwoRunning) {
    if (!state.phaseTwoDone) return JobState::Running;
    state.phaseTwoRunning = false;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      outcome = state.outcome;
    }
    // Phase two dressed the stick's volume as its last step.
    return end(outcome.code != MakeOk ? JobState::Failed : JobState::Succeeded, outcome);
  }
  if (toolRunning()) return JobState::Running;
  const JobState judged = judgeTool(outcome);
  return judged == JobState::Running ? judged : end(judged, outcome);
}

JobState XpJob::judgeTool(XpOutcome& outcome) {
  XpPhaseState& state = xpPhaseState();
  const std::shared_ptr<XpToolPipe> pipe = std::move(pipe_);  // judged now: closed and forgotten
  const std::string output = pipe ? pipe->firstBytes() : std::string();
  const std::string said = pipe ? platform::lastLines(pipe->lastOutput(), kXpReasonLines) : std::string();
  const int status = pipe ? pipe->exitStatus() : -1;
  auto toolFailed = [&](const std::string& why) {
    outcome.code = MakeFormatFailed;
    outcome.reason = std::string(kXpToolFailedText) + "\n" + why + (said.empty() ? "" : ":\n" + said);
    return JobState::Failed;
  };
  // A tool that was killed or failed has not made the stick, whatever it printed.
  if (status != 0)
    return toolFailed(std::string("the formatting tool ") + kXpToolName + " ended with exit status " +
                      std::to_string(status) + (status > 128 ? " (killed by signal " + std::to_string(status - 128) + ")" : ""));

  if (output.find(kXpSuccessMarker) != std::string::npos) {
    state.diskNumber = diskNumber_;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.outcome = XpOutcome();
    }
    if (!iso_) return toolFailed("no checked ISO for the UEFI boot partition");
    state.phaseTwoDone = false;
    state.phaseTwoRunning = true;
    try {
      std::thread(runXpPhaseTwo, iso_).detach();
    } catch (const std::system_error& e) {
      state.phaseTwoRunning = false;
      return toolFailed(std::string("start XP phase two: ") + e.what());
    }
    iso_.reset();  // phase two holds it now
    return JobState::Running;
  }
  if (characterCount(output) >= kXpFailureCharacters)
    return toolFailed(std::string("the formatting tool ") + kXpToolName + " reported a failure");
  // Nothing said: a reset is done; a make without its marker put no boot
  // files on the stick.
  if (makes_) return toolFailed(std::string("the formatting tool ") + kXpToolName + " did not report a made stick");
  // The reset's end: the tool's volume, its partition 1, is dressed.
  decorateDataPartition(diskNumber_, kDataPartitionNumber);
  return JobState::Succeeded;
}

void runXpPhaseTwo(std::shared_ptr<JobIso> iso) {
  XpPhaseState& state = xpPhaseState();
  XpOutcome outcome;
  {
    JobReport report;
    outcome.code = phaseTwo(state.diskNumber, *iso, report);
    if (report.failed()) outcome.reason = std::string(kPhaseTwoFailedText) + "\n" + report.detailLines();
  }
  // The make's end: its data volume is dressed.
  if (outcome.code == MakeOk) decorateDataPartition(state.diskNumber, kDataPartitionNumber);
  iso.reset();  // the job's copy goes with the job
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.outcome = outcome;
  }
  // Last: the disk and the package are released by now.
  state.phaseTwoDone = true;
}
