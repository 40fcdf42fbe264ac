#pragma once
// The Windows XP path. The outside formatting tool ("ZQV.dll" beside the
// executable) formats the stick in its own process; the window's poll judges
// it by its output and the process list, one step per call. On the tool's
// success marker a detached thread (phase two) adds the FAT32 boot partition
// with the WinPE boot files at the end of the stick.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "maker/job_state.h"
#include "platform/process.h"

class JobIso;

constexpr char kXpToolName[] = "ZQV.dll";
constexpr char kXpSuccessMarker[] = "...................";  // 19 full stops
constexpr size_t kXpJudgedBytes = 50;        // only this much of the output is judged
constexpr size_t kXpFailureCharacters = 5;   // this many other characters mean failure

// "\"TOOL\" (hdN) format -f -e 550m --archive \"ARCHIVE\"" and
// "\"TOOL\" (hdN) format -r -f". Empty when a path holds a double quote,
// which would split the command line differently.
std::string xpMakeCommandLine(const std::string& toolPath, int diskNumber,
                              const std::string& archivePath);
std::string xpResetCommandLine(const std::string& toolPath, int diskNumber);

// The tool's process and the pipe of its standard output and error. A reader
// thread empties the pipe while the tool runs, so a talkative tool never
// blocks on a full pipe; the first kXpJudgedBytes bytes are kept for the
// judgement. Dropping the object closes the pipe.
class XpToolPipe {
 public:
  explicit XpToolPipe(platform::ChildProcess process);
  ~XpToolPipe();
  XpToolPipe(const XpToolPipe&) = delete;
  XpToolPipe& operator=(const XpToolPipe&) = delete;

  uint32_t processId() const { return processId_; }
  // What the tool printed first, at most kXpJudgedBytes bytes, including what
  // the pipe holds at this moment.
  std::string firstBytes();
  // Bytes the tool printed in all, as far as read.
  uint64_t bytesRead();
  // Its last lines, whole, for a reason.
  std::string lastOutput();
  // Its exit status once it ended (128 + the signal for a killed one).
  int exitStatus();

 private:
  bool drainLocked();  // under mutex_; true when something was read
  void readLoop();

  platform::ChildProcess process_;
  uint32_t processId_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string head_;
  std::string tail_;  // the last kXpTailBytes read
  uint64_t total_ = 0;
  std::thread reader_;
};

// How an XP job ended: its result code (MakeOk when it did not fail) and,
// for a failure, the reason in the user's words with the detail.
struct XpOutcome {
  int code = 0;
  std::string reason;
};

// One Windows XP make or reset on one stick: the tool's process and output
// and, for a make, the ISO checked before the tool started, which phase two
// unpacks. A make ends well only when phase two put the boot files on the
// stick; the tool's exit status and what it printed both count.
class XpJob {
 public:
  // iso: a make's checked ISO; none for a reset.
  XpJob(int diskNumber, bool makes, std::shared_ptr<JobIso> iso);
  XpJob(const XpJob&) = delete;
  XpJob& operator=(const XpJob&) = delete;

  // Starts the tool with that command line, its output in a new pipe; not
  // started when no pipe or process could be made (platform::lastError()
  // says why).
  StartResult start(const std::string& commandLine);
  // True while the tool's process is in the process list under its name.
  bool toolRunning() const;
  // One step of the state machine; once the job ended, its end again. A
  // failed job's outcome says why.
  JobState poll(XpOutcome& outcome);

 private:
  JobState judgeTool(XpOutcome& outcome);
  JobState end(JobState state, const XpOutcome& outcome);

  int diskNumber_;
  bool makes_;
  std::shared_ptr<JobIso> iso_;  // none once judged
  uint32_t toolPid_ = 0;
  std::shared_ptr<XpToolPipe> pipe_;  // none once judged
  bool ended_ = false;
  JobState endState_ = JobState::Running;
  XpOutcome endOutcome_;
};

// Phase two, run on its own detached thread with the package's ISO, copied
// and checked before the tool started. Every failure is its outcome.
void runXpPhaseTwo(std::shared_ptr<JobIso> iso);

// Process-wide state shared by the poll (GUI thread) and phase two.
struct XpPhaseState {
  std::atomic<bool> phaseTwoRunning{false};  // started and not yet reported
  std::atomic<bool> phaseTwoDone{false};     // set only by phase two, as its last action
  std::atomic<int> diskNumber{-1};           // the disk phase two works on
  std::mutex mutex;
  XpOutcome outcome;                         // phase two's, under mutex, set before done
};
XpPhaseState& xpPhaseState();
