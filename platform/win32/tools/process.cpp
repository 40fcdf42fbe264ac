// Outside programs through CreateProcessW: one command line built by the
// quoting rules the C runtime reads back, never a shell, and the program to
// run named in full so that no folder searched before the system's can put
// its own in its place.
#include "platform/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cwchar>
#include <cwctype>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/program_runs.h"
#include "platform/win32/disks/disk_registry.h"
#include "platform/win32/win_text.h"

namespace platform {

using detail::failWin32;
using detail::narrow;
using detail::widen;

namespace {

constexpr size_t kOutputLimit = 1 << 20;  // kept for error messages

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A colon counts as well, so "C:tool.exe" is taken as a path and not searched for.
bool isBareName(const std::string& program) { return program.find_first_of("\\/:") == std::string::npos; }

// The system's own tools run from the system folder, whatever lies beside
// the program or in the current directory.
std::string systemProgram(const std::string& name) {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a value of MAX_PATH or
  // more is a failure too. The empty result makes startCommandLine report the program as not
  // found.
  if (n == 0 || n >= MAX_PATH) return std::string();
  return narrow(dir) + "\\" + name;
}

// Has no destructor: whoever opens a pipe must close both ends or hand them on, on each way out.
// The close methods clear the handle, so closing twice, or closing a pipe that was not opened,
// does nothing.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  bool open(DWORD size = 0) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &sa, size)) return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
    return true;
  }
  void closeWrite() {
    if (write) CloseHandle(write);
    write = nullptr;
  }
  void closeRead() {
    if (read) CloseHandle(read);
    read = nullptr;
  }
};

// Takes what lies in the pipe now and never waits for more: the peek tells how many bytes are
// there, and the read asks for no more than that, at most 64 KiB a round. An ended or broken pipe
// just stops the loop.
std::string drain(HANDLE pipe, std::string* into, size_t limit = kOutputLimit, bool* cut = nullptr) {
  std::string taken;
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) break;
    std::string chunk(std::min<DWORD>(waiting, 65536), '\0');
    DWORD got = 0;
    if (!ReadFile(pipe, &chunk[0], static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0) break;
    chunk.resize(got);
    taken += chunk;
  }
  // Keeps the first limit bytes and drops the rest: with a limit of 100, 90 held and 30 taken, 10
  // are appended. The pipe is emptied all the same, so the program can go on writing.
  if (into && into->size() < limit) into->append(taken, 0, limit - into->size());
  if (into && cut && into->size() >= limit && !taken.empty()) *cut = true;
  return taken;
}

// Our environment with the disk numbering for the child in place of any we
// were given; empty (the child gets ours as it is) when there is nothing to
// hand down.
std::wstring childEnvironment() {
  const std::wstring entry = detail::diskNumbersEntryForChild();
  if (entry.empty()) return std::wstring();
  // The name is compared with its "=", so that a variable whose name merely begins the same way is
  // not dropped.
  const std::wstring name = entry.substr(0, entry.find(L'=') + 1);
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a row of null-ended strings closed by an empty one; each step skips a string and
  // its null.
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1)
    if (_wcsnicmp(e, name.c_str(), name.size()) != 0) block.append(e).push_back(L'\0');
  if (env) FreeEnvironmentStringsW(env);
  block.append(entry).push_back(L'\0');
  // The second null in a row ends the block.
  block.push_back(L'\0');
  return block;
}

// What start() hands over on success: the caller must close info.hProcess and, unless it is null,
// job.
struct Started {
  PROCESS_INFORMATION info{};
  HANDLE job = nullptr;
};

// hidden: no window of its own; captured output goes to output, the error
// output too unless it has a handle of its own.
bool start(const std::string& application, const std::string& commandLine, bool hidden, bool newConsole,
           HANDLE output, Started& out, HANDLE errorOutput = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  if (output) {
    si.dwFlags |= STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = output;
    si.hStdError = errorOutput ? errorOutput : output;
  }
  // CreateProcessW may write into the command line, so it gets a buffer of its own that can be
  // changed.
  std::wstring line = widen(commandLine);
  const std::wstring app = widen(application);
  // Suspended until the job has it; otherwise it could start programs of its own before the
  // assignment, and those would lie outside the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  flags |= newConsole ? CREATE_NEW_CONSOLE : (hidden ? CREATE_NO_WINDOW : 0);
  std::wstring environment = childEnvironment();
  if (!CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : &environment[0], nullptr, &si, &out.info))
    return failWin32("start " + application);
  // A job so that a time-out ends what the program started too.
  out.job = CreateJobObjectW(nullptr, nullptr);
  // Without a job the program still runs, but ending it then reaches only the process itself.
  if (out.job && !AssignProcessToJobObject(out.job, out.info.hProcess)) {
    CloseHandle(out.job);
    out.job = nullptr;
  }
  ResumeThread(out.info.hThread);
  CloseHandle(out.info.hThread);
  out.info.hThread = nullptr;
  return true;
}

}  // namespace

// Gives a full path or an empty string. A name with a path in it is only checked for existence; a
// bare one is looked for beside our executable first, then along PATH.
std::string findProgram(const std::string& name) {
  if (!isBareName(name)) return fileExists(name) ? name : std::string();
  std::vector<std::string> names{name};
  const std::string lowerName = narrow(lower(widen(name)));
  // "tool" is tried as "tool" and then as "tool.exe"; "Tool.EXE" is tried only as it stands.
  if (lowerName.size() < 4 || lowerName.compare(lowerName.size() - 4, 4, ".exe") != 0) names.push_back(name + ".exe");
  for (const std::string& n : names) {
    const std::string beside = executableDirectory() + n;
    if (fileExists(beside)) return beside;
  }
  // PATH only: the current directory is no place to take a program from.
  const wchar_t* path = _wgetenv(L"PATH");
  if (!path) return std::string();
  for (const std::string& n : names) {
    wchar_t found[MAX_PATH] = {};
    const DWORD got = SearchPathW(path, widen(n).c_str(), nullptr, MAX_PATH, found, nullptr);
    // A result of MAX_PATH or more is the size needed, with no path in the buffer, and counts as
    // not found.
    if (got > 0 && got < MAX_PATH) return narrow(found);
  }
  return std::string();
}

// Runs a program to its end, or to the time-out, on the calling thread and collects its output and
// error output in one text. A negative timeoutMs means no limit, and keepOutput 0 means
// kOutputLimit. Each way out before the program starts announces the run with its error.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                         const std::string& nonZeroMeans, size_t keepOutput) {
  ProcessResult result;
  const size_t kept = keepOutput ? keepOutput : kOutputLimit;
  ProgramRun run;
  run.program = program;
  run.args = args;
  run.nonZeroMeans = nonZeroMeans;
  // Reads lastError(), so the error must be set before this is called.
  auto notStarted = [&run]() {
    run.error = lastError();
    announceProgramRun(run);
  };
  const std::string path = isBareName(program) ? findProgram(program) : program;
  if (path.empty()) {
    setLastError("program " + program + " not found");
    notStarted();
    return result;
  }
  run.program = path;
  Pipe pipe;
  if (!pipe.open()) {
    failWin32("pipe for " + program);
    notStarted();
    return result;
  }
  Started child;
  const bool ok = start(path, joinWindowsCommandLine(path, args), true, false, pipe.write, child);
  // The child has its own inherited copy; ours goes whether the start worked or not.
  pipe.closeWrite();
  if (!ok) {
    pipe.closeRead();
    notStarted();
    return result;
  }
  result.started = true;
  const ULONGLONG deadline = timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  // Output is drained before each wait of 20 ms, because a program facing a full pipe would stop
  // and never reach its end.
  for (;;) {
    drain(pipe.read, &result.output, kept, &result.outputCut);
    if (WaitForSingleObject(child.info.hProcess, 20) == WAIT_OBJECT_0) break;
    if (timeoutMs >= 0 && GetTickCount64() >= deadline) {
      result.timedOut = true;
      // The job ends what the program started as well; the second call covers a program that could
      // not be put in a job. The wait after them makes sure the process is gone before its handle
      // is closed.
      if (child.job) TerminateJobObject(child.job, 1);
      TerminateProcess(child.info.hProcess, 1);
      WaitForSingleObject(child.info.hProcess, INFINITE);
      break;
    }
  }
  // Picks up what was written between the last drain and the end of the process.
  drain(pipe.read, &result.output, kept, &result.outputCut);
  DWORD code = 0;
  // After a time-out the code would be the 1 given to the terminate calls, not the program's own,
  // so it is not taken.
  if (!result.timedOut && GetExitCodeProcess(child.info.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(child.info.hProcess);
  if (child.job) CloseHandle(child.job);
  pipe.closeRead();
  finishProgramRun(run, result, program, timeoutMs);
  return result;
}

// Owns the handles of a started program. Destroying it closes them but does not end the program,
// since the job is given no kill-on-close limit.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE output = nullptr;
  DWORD id = 0;
  ProgramRun run;
  std::atomic<bool> announced{false};

  // Once, by whichever thread first sees the end (the watcher or a waiter).
  void announceEnd(int exitCode) {
    if (announced.exchange(true)) return;
    run.exitCode = exitCode;
    announceProgramRun(run);
  }
  ~Impl() {
    if (process) CloseHandle(process);
    if (job) CloseHandle(job);
    if (output) CloseHandle(output);
  }
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}
ChildProcess::~ChildProcess() = default;
// A moved-from object is left with a null impl_, which is why isStarted() and processId() test it.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

// The line is split again in startCommandLine, so that both ways of starting share one search and
// one announcement.
ChildProcess ChildProcess::startProgram(const std::string& program, const std::vector<std::string>& args,
                                        bool hidden, bool captureOutput) {
  return startCommandLine(joinWindowsCommandLine(program, args), hidden, captureOutput);
}

ChildProcess ChildProcess::startCommandLine(const std::string& commandLine, bool hidden, bool captureOutput) {
  ChildProcess c;
  // The split words serve to find the program and to fill the run's record; the program itself
  // gets the line unsplit.
  const std::vector<std::string> words = splitWindowsCommandLine(commandLine);
  if (words.empty()) {
    setLastError("empty command line");
    return c;
  }
  const std::string& program = words.front();
  const std::string lowerName = narrow(lower(widen(program)));
  std::string application;
  if (lowerName == "format.com")
    application = systemProgram("format.com");
  else
    application = isBareName(program) ? findProgram(program) : program;
  ProgramRun& run = c.impl_->run;
  run.program = application.empty() ? program : application;
  run.args.assign(words.begin() + 1, words.end());
  auto notStarted = [&run]() {
    run.error = lastError();
    announceProgramRun(run);
  };
  if (application.empty()) {
    setLastError("program " + program + " not found");
    notStarted();
    return c;
  }
  Pipe pipe;
  // Without capture the pipe's handles stay null, so the closing calls below do nothing, output
  // stays null, and the program gets a new console.
  if (captureOutput && !pipe.open()) {
    failWin32("pipe for " + program);
    notStarted();
    return c;
  }
  Started child;
  // The line goes to the program as it stands: it is what the program reads.
  const bool ok = start(application, commandLine, hidden, !captureOutput, captureOutput ? pipe.write : nullptr, child);
  pipe.closeWrite();
  if (!ok) {
    pipe.closeRead();
    notStarted();
    return c;
  }
  // A successful start is not announced here: isRunning() or wait() does that when it sees the
  // end. From here on Impl owns the handles.
  run.started = true;
  c.impl_->process = child.info.hProcess;
  c.impl_->job = child.job;
  c.impl_->id = child.info.dwProcessId;
  c.impl_->output = pipe.read;
  return c;
}

bool ChildProcess::isStarted() const { return impl_ && impl_->process; }
uint32_t ChildProcess::processId() const { return impl_ ? impl_->id : 0; }

// Asks without waiting. The first call that sees the process ended also announces the run, with -1
// when the exit code can't be read.
bool ChildProcess::isRunning() {
  if (!isStarted()) return false;
  if (WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  impl_->announceEnd(GetExitCodeProcess(impl_->process, &code) ? static_cast<int>(code) : -1);
  return false;
}

// Waits without limit and does not read the pipe. With captured output, drain until isRunning() is
// false before calling this, as formatPartition does; a program stuck on a full pipe would never
// end.
int ChildProcess::wait() {
  if (!isStarted()) return -1;
  WaitForSingleObject(impl_->process, INFINITE);
  DWORD code = 0;
  const int exitCode = GetExitCodeProcess(impl_->process, &code) ? static_cast<int>(code) : -1;
  impl_->announceEnd(exitCode);
  return exitCode;
}

// Copies bytes without removing them, so the next peek or drainOutput() returns them again.
uint32_t ChildProcess::peekOutput(char* buffer, uint32_t capacity) {
  if (!isStarted() || !impl_->output) return 0;
  DWORD got = 0;
  if (!PeekNamedPipe(impl_->output, buffer, capacity, &got, nullptr, nullptr)) return 0;
  return got;
}

std::string ChildProcess::drainOutput() {
  if (!isStarted() || !impl_->output) return std::string();
  // With no string to fill, the output limit does not apply: everything taken is returned.
  return drain(impl_->output, nullptr);
}

// State of a program whose output is read as a stream. A second thread collects the error output
// meanwhile, and errorMutex guards errorText between that thread and errorOutput().
struct ProgramOutput::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE output = nullptr;
  HANDLE errors = nullptr;
  std::thread errorReader;  // drains the error output so the program never blocks on it
  std::mutex errorMutex;
  std::string errorText;  // its last kOutputLimit bytes
  bool outputEnded = false;
  bool finished = false;
  int exitCode = -1;
  ProgramRun run;

  void readErrors() {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(errors, buf, sizeof buf, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(errorMutex);
      errorText.append(buf, got);
      // Past the limit, the oldest bytes go until the newest half, 512 KiB, is left, so that the
      // text is not shifted again on each following read.
      if (errorText.size() > kOutputLimit) errorText.erase(0, errorText.size() - kOutputLimit / 2);
    }
  }
};

ProgramOutput::ProgramOutput() : impl_(std::make_unique<Impl>()) {}
ProgramOutput::~ProgramOutput() {
  // finish() joins the reader thread; destroying a std::thread that is still joinable would end
  // our whole program.
  if (impl_) finish();
}
ProgramOutput::ProgramOutput(ProgramOutput&&) noexcept = default;
ProgramOutput& ProgramOutput::operator=(ProgramOutput&& other) noexcept {
  if (this != &other) {
    // The program held so far is finished first, for the same reason as in the destructor.
    if (impl_) finish();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

ProgramOutput ProgramOutput::start(const std::string& program, const std::vector<std::string>& args) {
  ProgramOutput out;
  Impl& c = *out.impl_;
  c.run.program = program;
  c.run.args = args;
  auto notStarted = [&c]() {
    c.run.error = lastError();
    announceProgramRun(c.run);
    // Marks the run as announced, so a later finish(), from the destructor too, returns -1 and
    // does not announce it again.
    c.finished = true;
  };
  const std::string path = isBareName(program) ? findProgram(program) : program;
  if (path.empty()) {
    setLastError("program " + program + " not found");
    notStarted();
    return out;
  }
  c.run.program = path;
  Pipe output, errors;
  if (!output.open(1u << 20) || !errors.open()) {
    failWin32("pipe for " + program);
    // Either pipe may have opened before the other failed, so all four ends are closed.
    output.closeRead();
    output.closeWrite();
    errors.closeRead();
    errors.closeWrite();
    notStarted();
    return out;
  }
  Started child;
  const bool ok =
      platform::start(path, joinWindowsCommandLine(path, args), true, false, output.write, child, errors.write);
  // Our copies of the write ends must go: while any is open, reads on the pipes would wait for
  // more instead of reporting the end.
  output.closeWrite();
  errors.closeWrite();
  if (!ok) {
    output.closeRead();
    errors.closeRead();
    notStarted();
    return out;
  }
  c.run.started = true;
  c.process = child.info.hProcess;
  c.job = child.job;
  c.output = output.read;
  c.errors = errors.read;
  // The thread keeps the address of the Impl, not of the ProgramOutput, so moving the outer object
  // while it runs is fine.
  c.errorReader = std::thread(&Impl::readErrors, &c);
  return out;
}

bool ProgramOutput::isStarted() const { return impl_ && impl_->process; }

// Blocks until some bytes come and may return fewer than n. A 0 stands for the end, a failure, n
// of 0 or a program not started; read on to that 0 if the exit code matters, because finish()
// relies on it.
size_t ProgramOutput::read(uint8_t* into, size_t n) {
  if (!isStarted() || impl_->outputEnded || !impl_->output || n == 0) return 0;
  DWORD got = 0;
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  for (;;) {
    if (ReadFile(impl_->output, into, want, &got, nullptr)) {
      if (got > 0) return got;
      continue;  // a write of no bytes
    }
    // The write end closed with the program: the output has ended.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      impl_->outputEnded = true;
      return 0;
    }
    failWin32("read the output of " + impl_->run.program);
    // outputEnded stays false here, so finish() treats the output as given up and returns -1.
    return 0;
  }
}

// Ends the run once and returns the exit code; later calls return the stored one. The order below
// matters: the process must be over before the reader thread can be joined, and the thread before
// its handle is closed.
int ProgramOutput::finish() {
  if (!impl_ || impl_->finished) return impl_ ? impl_->exitCode : -1;
  Impl& c = *impl_;
  c.finished = true;
  if (!c.process) return -1;  // never started
  // Only a read() that met the end of the output sets outputEnded. A caller that stops early, even
  // right after the last byte it wanted, has the program terminated and gets -1.
  const bool gaveUp = !c.outputEnded;
  if (gaveUp) {
    if (c.job) TerminateJobObject(c.job, 1);
    TerminateProcess(c.process, 1);
  }
  CloseHandle(c.output);
  c.output = nullptr;
  // A program that closed its output but still works is waited for without limit.
  WaitForSingleObject(c.process, INFINITE);
  if (c.job) TerminateJobObject(c.job, 1);  // nothing it started keeps the error output open
  if (c.errorReader.joinable()) c.errorReader.join();
  CloseHandle(c.errors);
  c.errors = nullptr;
  DWORD code = 0;
  c.exitCode = !gaveUp && GetExitCodeProcess(c.process, &code) ? static_cast<int>(code) : -1;
  CloseHandle(c.process);
  c.process = nullptr;
  if (c.job) CloseHandle(c.job);
  c.job = nullptr;
  c.run.exitCode = c.exitCode;
  // The reader thread has been joined, so errorText is read without the lock.
  c.run.output = c.errorText;
  announceProgramRun(c.run);
  return c.exitCode;
}

// Returns a copy under the lock, as the reader thread may still be appending. The text is complete
// only after finish().
std::string ProgramOutput::errorOutput() const {
  if (!impl_) return std::string();
  std::lock_guard<std::mutex> lock(impl_->errorMutex);
  return impl_->errorText;
}

namespace {

// Compares file names without folder or case, so "C:\a\Tool.exe" finds "tool.exe", but the
// extension must be there. With anyId set, processId is ignored.
bool findProcess(const std::string& executableName, uint32_t processId, bool anyId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const std::wstring wanted = lower(widen(baseName(executableName)));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = lower(entry.szExeFile) == wanted && (anyId || entry.th32ProcessID == processId);
  CloseHandle(snapshot);
  return found;
}

}  // namespace

bool isProcessRunning(const std::string& executableName) { return findProcess(executableName, 0, true); }

// Windows reuses process ids, so a live id alone does not prove that it is still the same program;
// the name is checked too.
bool isProcessRunning(const std::string& executableName, uint32_t processId) {
  return isProcessAlive(processId) && findProcess(executableName, processId, false);
}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

// Also false when the system does not give us a handle to the process.
bool isProcessAlive(uint32_t processId) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (!h) return false;
  // An ended process can still be opened while someone holds a handle to it; its handle is then
  // signalled, and the wait does not time out.
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

}  // namespace platform
