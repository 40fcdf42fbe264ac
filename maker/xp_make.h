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
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

class BootStickMaker;

constexpr char kXpToolName[] = "ZQV.dll";
constexpr char kXpSuccessMarker[] = "...................";  // 19 full stops
constexpr size_t kXpJudgedBytes = 50;        // only this much of the output is judged
constexpr size_t kXpFailureCharacters = 5;   // this many other characters mean failure
constexpr unsigned kXpFormatPollMs = 100;    // phase two asks this often whether a format ended
constexpr char kXpTempPrefix[] = "UDP";      // temporary ISO: UDPxxxx.tmp + ".iso"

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

 private:
  bool drainLocked();  // under mutex_; true when something was read
  void readLoop();

  platform::ChildProcess process_;
  uint32_t processId_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string head_;
  uint64_t total_ = 0;
  std::thread reader_;
};

// Starts the tool with that command line, its output in a new pipe. 1, or -1
// when no pipe or process could be made (platform::lastError() says why).
int startXpTool(BootStickMaker& maker, const std::string& commandLine);

// True when the process toolPid is in the process list under the tool's name.
bool isToolRunning(const BootStickMaker& maker);

// One step of the XP state machine: 0 running, 1 ended without failure, -1
// failed. Called by BootStickMaker::poll on Windows XP.
int pollXp(BootStickMaker& maker);

// Phase two, run on its own detached thread with the archive path. It has no
// failure outcome: every early end just lets the next poll report the end.
void runXpPhaseTwo(const std::string& archivePath);

// Process-wide state shared by the poll (GUI thread) and phase two.
struct XpPhaseState {
  std::atomic<bool> phaseTwoRunning{false};  // started and not yet reported
  std::atomic<bool> phaseTwoDone{false};     // set only by phase two, as its last action
  std::atomic<int> diskNumber{-1};           // the disk phase two works on
  std::atomic<char16_t> finalLetter{0};      // partition 1's letter when phase two ended
};
XpPhaseState& xpPhaseState();
