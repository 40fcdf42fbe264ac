#pragma once
// Outside programs. Every program the system runs goes through here: a
// program and an argument vector, never a shell string.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The program beside the executable, else on PATH; empty when neither has it.
// A Windows name ("7z.exe") also finds the program without its ".exe".
std::string findProgram(const std::string& name);

struct ProcessResult {
  bool started = false;
  int exitCode = -1;
  bool timedOut = false;
  std::string output;  // standard output and error, for error messages
  // The output was longer than runProgram keeps: part of it was dropped, so
  // it is not the program's whole answer.
  bool outputCut = false;
};

// Runs and waits; timeoutMs < 0 waits without a time-out. program is a path,
// or a bare name looked up as findProgram does. On a time-out the process (and
// its process group) is killed and exitCode stays -1. A caller that only asks
// whether something is there names in nonZeroMeans what a non-zero exit
// answers ("not found, ..."); the job log then tells it as that answer, not
// as a failure.
// keepOutput is how much output is kept whole (0: 1 MiB, then only its
// tail, enough for error messages); past it outputCut is set.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs = -1, const std::string& nonZeroMeans = std::string(),
                         size_t keepOutput = 0);

// A started process that the caller watches (the XP tool, the format tool on
// Windows).
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // does not kill or wait; the process goes on
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts a Windows command line (program and arguments split by Windows'
  // quoting rules). With captureOutput the process's standard output and
  // error go into one pipe the caller peeks and drains. (A volume's format
  // goes through formatPartition, format_request.h.)
  static ChildProcess startCommandLine(const std::string& commandLine, bool hidden,
                                       bool captureOutput);
  // The same for a program (a path, or a bare name looked up as findProgram
  // does) and its argument vector.
  static ChildProcess startProgram(const std::string& program, const std::vector<std::string>& args,
                                   bool hidden, bool captureOutput);

  bool isStarted() const;
  uint32_t processId() const;
  bool isRunning();
  int wait();  // blocks until the process ended; its exit code

  // Bytes waiting in the output pipe, copied without taking them out.
  uint32_t peekOutput(char* buffer, uint32_t capacity);
  // Takes what is waiting out of the pipe (keeps a chatty tool from blocking).
  std::string drainOutput();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A program whose standard output is read as a stream of bytes while it
// writes them (7-Zip unpacking files to standard output): nothing of it lands
// in a file. Its error output goes apart, its last part kept for messages.
// The program gets no window; the run is announced once it has ended.
class ProgramOutput {
 public:
  ProgramOutput();
  ~ProgramOutput();  // finishes it (see finish)
  ProgramOutput(ProgramOutput&&) noexcept;
  ProgramOutput& operator=(ProgramOutput&&) noexcept;
  ProgramOutput(const ProgramOutput&) = delete;
  ProgramOutput& operator=(const ProgramOutput&) = delete;

  // program is a path, or a bare name looked up as findProgram does. Not
  // started (isStarted false, with lastError) when it cannot be.
  static ProgramOutput start(const std::string& program, const std::vector<std::string>& args);

  bool isStarted() const;
  // Waits for output and takes up to n bytes of it; 0 once the output has
  // ended (or cannot be read; lastError then says why).
  size_t read(uint8_t* into, size_t n);
  // Exactly n bytes; false when the output ends before them.
  bool readExactly(uint8_t* into, size_t n);
  // Takes n bytes and drops them; false when the output ends before them.
  bool skip(uint64_t n);
  // Waits for the program's end and gives its exit code. A program whose
  // output is not read to its end is stopped first (the reader gave up on
  // it), and its exit code is then -1.
  int finish();
  // What the program wrote to its error output (its last part).
  std::string errorOutput() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// True when a process of that executable name is running (process list).
bool isProcessRunning(const std::string& executableName);
// The same test for the one process of that id (an ended, unreaped child does
// not count).
bool isProcessRunning(const std::string& executableName, uint32_t processId);

// This process's id, and whether the process of an id is alive (an ended,
// unreaped child does not count), whatever it runs.
uint32_t currentProcessId();
bool isProcessAlive(uint32_t processId);

// Splits a Windows command line the way the C runtime builds argv: the first
// word is the program (quotes group, no escapes), the others follow the
// backslash-and-quote rules.
std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine);

// The command line that splitWindowsCommandLine (and the C runtime) reads
// back as exactly these words: the program quoted without escapes (a program
// path holds no quote), each argument quoted when it needs it, with its
// backslashes doubled where a quote follows them.
std::string joinWindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
