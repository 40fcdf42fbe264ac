// Outside programs on Linux: posix_spawn with an argument vector, never a shell.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/disk_handover.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/session/process_facts.h"
#include "platform/program_runs.h"

extern char** environ;

namespace platform {

namespace {

// A tool whose output nobody drains is not read past this; it then blocks on
// its pipe as it would on Windows.
constexpr size_t kMaxPendingOutput = 16u << 20;
constexpr size_t kReadChunk = 65536;
// runProgram keeps the tail of the output beyond this, for error messages.
constexpr size_t kMaxCapturedOutput = 1u << 20;

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         lowerAscii(s.substr(s.size() - suffix.size())) == lowerAscii(suffix);
}

std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether a program may be taken from this folder of PATH. Never a relative
// one (it names the current folder); for root, only a folder and a program
// that root owns and no one else may change, whatever PATH it was handed.
bool trustedOnPath(const std::string& dir, const std::string& program) {
  if (dir.empty() || dir[0] != '/') return false;
  if (geteuid() != 0) return true;
  for (const std::string& p : {dir, program}) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  }
  return true;
}

std::string ownDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t cut = exe.rfind('/');
  return cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
}

std::string errnoText(int code) { return std::strerror(code); }

// Children that nobody waits for any more; reaped whenever a new one starts so
// they do not stay behind as zombies.
std::mutex g_orphanMutex;
std::vector<pid_t> g_orphans;

void reapOrphans() {
  std::lock_guard<std::mutex> lock(g_orphanMutex);
  g_orphans.erase(std::remove_if(g_orphans.begin(), g_orphans.end(),
                                 [](pid_t pid) {
                                   int st = 0;
                                   pid_t r = waitpid(pid, &st, WNOHANG);
                                   return r == pid || (r < 0 && errno == ECHILD);
                                 }),
                  g_orphans.end());
}

void adoptOrphan(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_orphanMutex);
  g_orphans.push_back(pid);
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Stream: standard output and error each into a pipe of its own.
enum class OutputMode { Inherit, Discard, Capture, Stream };

struct Spawned {
  pid_t pid = -1;
  int outFd = -1;  // read end when captured
  int errFd = -1;  // read end of the error output when streamed
};

// Starts program (a resolved path) with args in its own process group.
bool spawnProgram(const std::string& program, const std::vector<std::string>& args,
                  OutputMode mode, Spawned& out) {
  reapOrphans();
  int fds[2] = {-1, -1};
  int errFds[2] = {-1, -1};
  if ((mode == OutputMode::Capture || mode == OutputMode::Stream) && pipe2(fds, O_CLOEXEC) != 0) {
    setLastError("create output pipe for " + program + ": " + errnoText(errno));
    return false;
  }
  if (mode == OutputMode::Stream && pipe2(errFds, O_CLOEXEC) != 0) {
    setLastError("create error output pipe for " + program + ": " + errnoText(errno));
    close(fds[0]);
    close(fds[1]);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (mode == OutputMode::Capture) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else if (mode == OutputMode::Stream) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
  } else if (mode == OutputMode::Discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child means the same disk by the same number as we do (the XP tool
  // gets its disk as "(hdN)").
  const std::string numbers = detail::diskNumbersForChild();
  // Names go to the tools as UTF-8 bytes, and the tools read them in one
  // character set whatever the user's locale (or none, under a cleared
  // environment): a FAT writer in another one respells names, and the
  // characters it respells in UTF-8 are the ones the package check knows.
  static char utf8Names[] = "LC_CTYPE=C.UTF-8";
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (!isDiskNumbersEntry(*e) && std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LC_CTYPE=", 9) != 0)
      envp.push_back(*e);
  envp.push_back(utf8Names);
  envp.push_back(const_cast<char*>(numbers.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (fds[1] >= 0) close(fds[1]);
  if (errFds[1] >= 0) close(errFds[1]);
  if (rc != 0) {
    if (fds[0] >= 0) close(fds[0]);
    if (errFds[0] >= 0) close(errFds[0]);
    setLastError("start " + program + ": " + errnoText(rc));
    return false;
  }
  if (fds[0] >= 0) fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (errFds[0] >= 0) fcntl(errFds[0], F_SETFL, fcntl(errFds[0], F_GETFL) | O_NONBLOCK);
  // A streamed output is read in large pieces; a roomier pipe lets the
  // writer run ahead of the reader (best effort).
  if (mode == OutputMode::Stream) fcntl(fds[0], F_SETPIPE_SZ, int{1} << 20);
  out.pid = pid;
  out.outFd = fds[0];
  out.errFd = errFds[0];
  return true;
}

// Reads what the non-blocking pipe holds now. False at end of file.
bool readAvailable(int fd, std::string& into, size_t limit) {
  char buf[kReadChunk];
  while (into.size() < limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit - into.size()));
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// A path or bare name made into a path we can execute.
std::string resolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  return findProgram(program);
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.empty()) return std::string();
  std::vector<std::string> names{name};
  if (endsWithNoCase(name, ".exe")) names.push_back(name.substr(0, name.size() - 4));

  std::string dir = ownDirectory();
  if (!dir.empty())
    for (const std::string& n : names)
      if (isExecutableFile(dir + n)) return dir + n;

  const char* pathEnv = std::getenv("PATH");
  if (!pathEnv) return std::string();
  for (const std::string& n : names) {
    std::stringstream dirs(pathEnv);
    std::string d;
    while (std::getline(dirs, d, ':')) {
      if (d.empty()) continue;
      std::string candidate = d + (d.back() == '/' ? "" : "/") + n;
      if (isExecutableFile(candidate) && trustedOnPath(d, candidate)) return candidate;
    }
  }
  return std::string();
}

// mtools warns "Could not get geometry of device (REASON)" on every block
// device, harmlessly (it takes the geometry from the boot sector), and writes
// its next message right behind it on the same line. The warning is left out
// of the captured output, so that neither the job log nor a failure's reason
// repeats it; what follows it stays.
static void dropGeometryWarnings(std::string& output) {
  static const std::string kGeometry = "Could not get geometry of device (";
  size_t at = 0;
  while ((at = output.find(kGeometry, at)) != std::string::npos) {
    size_t end = output.find(')', at + kGeometry.size());
    if (end == std::string::npos) break;
    ++end;
    while (end < output.size() && (output[end] == '\n' || output[end] == '\r')) ++end;
    output.erase(at, end - at);
  }
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs, const std::string& nonZeroMeans, size_t keepOutput) {
  ProcessResult result;
  const size_t kept = keepOutput ? keepOutput : kMaxCapturedOutput;
  auto keepTail = [&result, kept]() {
    if (result.output.size() <= kept) return;
    result.output.erase(0, result.output.size() - kept / 2);
    result.outputCut = true;
  };
  ProgramRun run;
  run.program = program;
  run.args = args;
  run.nonZeroMeans = nonZeroMeans;
  std::string path = resolveProgram(program);
  if (path.empty()) {
    setLastError("program not found: " + program);
    run.error = lastError();
    announceProgramRun(run);
    return result;
  }
  run.program = path;
  Spawned child;
  if (!spawnProgram(path, args, OutputMode::Capture, child)) {
    run.error = lastError();
    announceProgramRun(run);
    return result;
  }
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int pidFd = openPidFd(child.pid);
  bool outputOpen = true;
  bool exited = false;

  // Stop at the child's exit rather than at end of file: a daemon it leaves
  // behind may hold the pipe open for ever.
  while (!exited) {
    int waitMs = -1;
    if (timeoutMs >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        result.timedOut = true;
        break;
      }
      waitMs = static_cast<int>(left);
    }
    if (pidFd < 0 && (waitMs < 0 || waitMs > 50)) waitMs = 50;  // no pidfd: look now and then
    pollfd fds[2];
    nfds_t count = 0;
    if (outputOpen) fds[count++] = {child.outFd, POLLIN, 0};
    if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
    int r = poll(fds, count, waitMs);
    if (r < 0 && errno != EINTR) break;
    if (outputOpen) {
      outputOpen = readAvailable(child.outFd, result.output, result.output.size() + kReadChunk);
      keepTail();
    }
    int st = 0;
    pid_t w = waitpid(child.pid, &st, WNOHANG);
    if (w == child.pid) {
      result.exitCode = exitCodeOf(st);
      exited = true;
    } else if (w < 0 && errno != EINTR) {
      break;
    }
  }
  if (exited && outputOpen) readAvailable(child.outFd, result.output, result.output.size() + kMaxPendingOutput);
  keepTail();
  if (!exited) {
    int st = 0;
    while (waitpid(child.pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut) result.exitCode = exitCodeOf(st);
  }
  if (pidFd >= 0) close(pidFd);
  close(child.outFd);
  dropGeometryWarnings(result.output);
  finishProgramRun(run, result, program, timeoutMs);
  return result;
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  int outFd = -1;
  bool outputOpen = false;
  std::string pending;  // read from the pipe, not yet drained

  std::mutex mutex;  // reaping happens only under it
  bool reaped = false;
  int exitCode = -1;
  ProgramRun run;  // announced once reaped

  // Under mutex: takes the exit status when the process has ended.
  void reapIfEnded() {
    if (reaped || pid < 0) return;
    int st = 0;
    pid_t r;
    do {
      r = waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      reaped = true;
      exitCode = exitCodeOf(st);
    } else if (r < 0) {
      reaped = true;  // not our child any more; nothing to wait for
    }
    if (reaped) {
      run.exitCode = exitCode;
      announceProgramRun(run);
    }
  }

  std::mutex outputMutex;  // guards pending and outputOpen

  void fill() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (outputOpen && pending.size() < kMaxPendingOutput)
      outputOpen = readAvailable(outFd, pending, kMaxPendingOutput);
  }
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->outFd >= 0) close(impl_->outFd);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->reapIfEnded();
  if (!impl_->reaped && impl_->pid > 0) adoptOrphan(impl_->pid);
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));  // the old process is handed on as an orphan
    impl_ = std::move(other.impl_);
  }
  return *this;
}

ChildProcess ChildProcess::startCommandLine(const std::string& commandLine, bool hidden,
                                            bool captureOutput) {
  ChildProcess child;
  std::vector<std::string> words = splitWindowsCommandLine(commandLine);
  if (words.empty()) {
    setLastError("empty command line");
    return child;
  }
  return startProgram(words.front(), std::vector<std::string>(words.begin() + 1, words.end()), hidden,
                      captureOutput);
}

ChildProcess ChildProcess::startProgram(const std::string& name, const std::vector<std::string>& args,
                                        bool hidden, bool captureOutput) {
  ChildProcess child;
  std::string program = name;
  if (program.size() >= 2 && program[1] == ':') {
    program = nativePath(program);  // a path under a drive letter
  } else if (program.find_first_of("/\\") == std::string::npos) {
    std::string found = findProgram(program);
    if (found.empty()) {
      setLastError("program not found: " + program);
      return child;
    }
    program = found;
  }

  OutputMode mode = captureOutput ? OutputMode::Capture
                                  : (hidden ? OutputMode::Discard : OutputMode::Inherit);
  ProgramRun& run = child.impl_->run;
  run.program = program;
  run.args = args;
  Spawned s;
  if (!spawnProgram(program, args, mode, s)) {
    run.error = lastError();
    announceProgramRun(run);
    return child;
  }
  run.started = true;
  child.impl_->pid = s.pid;
  child.impl_->outFd = s.outFd;
  child.impl_->outputOpen = s.outFd >= 0;
  return child;
}

bool ChildProcess::isStarted() const { return impl_ && impl_->pid > 0; }

uint32_t ChildProcess::processId() const {
  return isStarted() ? static_cast<uint32_t>(impl_->pid) : 0;
}

bool ChildProcess::isRunning() {
  if (!isStarted()) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->reapIfEnded();
  return !impl_->reaped;
}

int ChildProcess::wait() {
  if (!isStarted()) return -1;
  Impl& c = *impl_;
  if (c.outFd < 0) {
    // Wait without reaping so that isRunning on another thread never races us
    // for the status; the reap itself happens under the mutex.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
  } else {
    // Keep reading the pipe meanwhile: a talkative process must not block on
    // a full pipe while we wait for it.
    const int pidFd = openPidFd(c.pid);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.reapIfEnded();
        if (c.reaped) break;
      }
      pollfd fds[2];
      nfds_t count = 0;
      bool reading;
      {
        std::lock_guard<std::mutex> lock(c.outputMutex);
        reading = c.outputOpen && c.pending.size() < kMaxPendingOutput;
      }
      if (reading) fds[count++] = {c.outFd, POLLIN, 0};
      if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
      poll(fds, count, pidFd >= 0 ? -1 : 50);
      c.fill();
    }
    if (pidFd >= 0) close(pidFd);
    c.fill();
  }
  std::lock_guard<std::mutex> lock(c.mutex);
  c.reapIfEnded();
  return c.exitCode;
}

uint32_t ChildProcess::peekOutput(char* buffer, uint32_t capacity) {
  if (!impl_) return 0;
  impl_->fill();
  std::lock_guard<std::mutex> lock(impl_->outputMutex);
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, impl_->pending.size()));
  if (n) std::memcpy(buffer, impl_->pending.data(), n);
  return n;
}

std::string ChildProcess::drainOutput() {
  if (!impl_) return std::string();
  impl_->fill();
  std::lock_guard<std::mutex> lock(impl_->outputMutex);
  std::string out;
  out.swap(impl_->pending);
  return out;
}

struct ProgramOutput::Impl {
  pid_t pid = -1;
  int outFd = -1;
  int errFd = -1;
  bool outputEnded = false;
  bool finished = false;
  int exitCode = -1;
  std::string errors;  // its last kMaxCapturedOutput bytes
  ProgramRun run;

  void readErrors() {
    if (errFd < 0) return;
    if (!readAvailable(errFd, errors, errors.size() + kReadChunk)) {
      close(errFd);
      errFd = -1;
    }
    if (errors.size() > kMaxCapturedOutput) errors.erase(0, errors.size() - kMaxCapturedOutput / 2);
  }
};

ProgramOutput::ProgramOutput() : impl_(std::make_unique<Impl>()) {}
ProgramOutput::~ProgramOutput() {
  if (impl_) finish();
}
ProgramOutput::ProgramOutput(ProgramOutput&&) noexcept = default;
ProgramOutput& ProgramOutput::operator=(ProgramOutput&& other) noexcept {
  if (this != &other) {
    if (impl_) finish();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

ProgramOutput ProgramOutput::start(const std::string& name, const std::vector<std::string>& args) {
  ProgramOutput out;
  Impl& c = *out.impl_;
  c.run.program = name;
  c.run.args = args;
  const std::string path = resolveProgram(name);
  if (path.empty()) {
    setLastError("program not found: " + name);
    c.run.error = lastError();
    announceProgramRun(c.run);
    c.finished = true;
    return out;
  }
  c.run.program = path;
  Spawned s;
  if (!spawnProgram(path, args, OutputMode::Stream, s)) {
    c.run.error = lastError();
    announceProgramRun(c.run);
    c.finished = true;
    return out;
  }
  c.run.started = true;
  c.pid = s.pid;
  c.outFd = s.outFd;
  c.errFd = s.errFd;
  return out;
}

bool ProgramOutput::isStarted() const { return impl_ && impl_->pid > 0; }

size_t ProgramOutput::read(uint8_t* into, size_t n) {
  if (!isStarted() || impl_->outputEnded || impl_->outFd < 0 || n == 0) return 0;
  Impl& c = *impl_;
  for (;;) {
    const ssize_t got = ::read(c.outFd, into, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      c.outputEnded = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      setLastError("read the output of " + c.run.program + ": " + errnoText(errno));
      return 0;
    }
    // Nothing yet: wait for output, keeping the error output drained so the
    // program never blocks on it.
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = {c.outFd, POLLIN, 0};
    if (c.errFd >= 0) fds[count++] = {c.errFd, POLLIN, 0};
    if (poll(fds, count, -1) < 0 && errno != EINTR) {
      setLastError("wait for the output of " + c.run.program + ": " + errnoText(errno));
      return 0;
    }
    c.readErrors();
  }
}

int ProgramOutput::finish() {
  if (!impl_ || impl_->finished) return impl_ ? impl_->exitCode : -1;
  Impl& c = *impl_;
  c.finished = true;
  if (c.pid <= 0) return -1;  // never started
  const bool gaveUp = !c.outputEnded;
  if (gaveUp) {
    kill(-c.pid, SIGKILL);
    kill(c.pid, SIGKILL);
  }
  close(c.outFd);
  c.outFd = -1;
  int st = 0;
  for (;;) {
    c.readErrors();
    const pid_t w = waitpid(c.pid, &st, WNOHANG);
    if (w == c.pid) break;
    if (w < 0 && errno != EINTR) {
      st = -1;
      break;
    }
    if (c.errFd >= 0) {
      pollfd fd{c.errFd, POLLIN, 0};
      poll(&fd, 1, 50);
    } else {
      usleep(10000);
    }
  }
  c.readErrors();
  if (c.errFd >= 0) close(c.errFd);
  c.errFd = -1;
  c.exitCode = gaveUp || st < 0 ? -1 : exitCodeOf(st);
  c.run.exitCode = c.exitCode;
  c.run.output = c.errors;
  announceProgramRun(c.run);
  return c.exitCode;
}

std::string ProgramOutput::errorOutput() const { return impl_ ? impl_->errors : std::string(); }

namespace {

// The text of a small /proc file; empty when it cannot be read. A process may
// end between the open and the read (ESRCH): that must read as "gone", not
// throw out of the stream library.
std::string readProcFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the live process at /proc/<pid> runs the executable of that name
// (lower case): its image, its argv[0] or the kernel's 15-character name.
bool procEntryRuns(const std::string& dir, const std::string& wanted) {
  detail::ProcStat stat;
  if (!detail::readProcStat(dir, stat) || stat.ended()) return false;  // gone, or ended and not yet reaped

  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (endsWithNoCase(exe, deleted)) exe.resize(exe.size() - deleted.size());
    if (lowerAscii(baseName(exe)) == wanted) return true;
  }
  const std::string cmdline = readProcFile(dir + "/cmdline");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty() && lowerAscii(baseName(argv0)) == wanted) return true;
  // The kernel keeps only 15 characters of the name.
  const std::string comm = lowerAscii(stat.name);
  return !comm.empty() && comm == wanted.substr(0, 15);
}

}  // namespace

bool isProcessRunning(const std::string& executableName) {
  const std::string wanted = lowerAscii(executableName);
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (procEntryRuns(std::string("/proc/") + e->d_name, wanted)) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

bool isProcessAlive(uint32_t processId) {
  if (processId == 0) return false;
  detail::ProcStat stat;
  return detail::readProcStat("/proc/" + std::to_string(processId), stat) && !stat.ended();
}

bool isProcessRunning(const std::string& executableName, uint32_t processId) {
  if (processId == 0) return false;
  return procEntryRuns("/proc/" + std::to_string(processId), lowerAscii(executableName));
}

}  // namespace platform
