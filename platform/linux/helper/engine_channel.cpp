// The window-to-helper connection: a SOCK_SEQPACKET socket pair, so that
// every message arrives whole or is known to be cut, and open files cross
// as SCM_RIGHTS.
#include "platform/engine_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/error.h"
#include "platform/linux/session/kernel_file_system.h"
#include "platform/files.h"

extern char** environ;

namespace platform {

namespace {

std::string errnoText() { return std::strerror(errno); }

// At most this many files come along with one message; more are closed.
constexpr int kMaxFilesPerMessage = 4;

int openDescriptor(const std::string& path, int flags) {
  // Non-blocking for the open: a FIFO opened for reading would otherwise wait
  // for a writer. The helper judges what was opened.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // The -1 travels through adopt() and becomes a PassedFile that is not open, with the reason in
  // the last error.
  if (fd < 0) {
    setLastError("open " + path + ": " + errnoText());
    return -1;
  }
  return fd;
}


}  // namespace

// --- PassedFile

PassedFile::PassedFile() = default;
PassedFile::~PassedFile() { close(); }
// The source gives up its descriptor, so that only one of the two destructors closes it.
PassedFile::PassedFile(PassedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
PassedFile& PassedFile::operator=(PassedFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PassedFile PassedFile::openForReading(const std::string& path) { return adopt(openDescriptor(path, O_RDONLY)); }
PassedFile PassedFile::openForWriting(const std::string& path) { return adopt(openDescriptor(path, O_RDWR)); }

// Takes ownership: the descriptor is closed with the returned object, so the caller must not close
// it as well.
PassedFile PassedFile::adopt(int descriptor) {
  PassedFile f;
  f.fd_ = descriptor;
  return f;
}

bool PassedFile::isOpen() const { return fd_ >= 0; }
int PassedFile::descriptor() const { return fd_; }

PassedFile::Kind PassedFile::kind() const {
  if (fd_ < 0) return Kind::None;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return Kind::None;
  // This comes before fstat, which also works on an O_PATH descriptor and would report the file's
  // type although nothing can be read through it.
  if (flags & O_PATH) return Kind::PathOnly;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Kind::None;
  // A regular file that onKernelFileSystem() recognises counts as Other, although its mode says
  // regular.
  if (S_ISREG(st.st_mode)) return detail::onKernelFileSystem(fd_) ? Kind::Other : Kind::Plain;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISFIFO(st.st_mode)) return Kind::Pipe;
  if (S_ISSOCK(st.st_mode)) return Kind::Socket;
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return Kind::Device;
  return Kind::Other;
}

bool PassedFile::readable() const {
  const int flags = fd_ >= 0 ? fcntl(fd_, F_GETFL) : -1;
  if (flags < 0 || (flags & O_PATH)) return false;
  // The access mode is a masked value, not a set of bits: O_RDONLY is 0 on Linux, so testing for
  // it with a plain & would never succeed.
  return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR;
}

bool PassedFile::writable() const {
  const int flags = fd_ >= 0 ? fcntl(fd_, F_GETFL) : -1;
  if (flags < 0 || (flags & O_PATH)) return false;
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

std::string PassedFile::path() const {
  if (fd_ < 0) return std::string();
  // The process's own descriptor link: opening it reaches the file the
  // descriptor is open on, wherever that file's name now points.
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

void PassedFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close() do nothing, which the destructor relies on after an
  // explicit close.
  fd_ = -1;
}

std::string passedFileKindText(PassedFile::Kind kind) {
  switch (kind) {
    case PassedFile::Kind::None: return "没有文件";
    case PassedFile::Kind::Plain: return "普通文件";
    case PassedFile::Kind::Folder: return "文件夹";
    case PassedFile::Kind::Pipe: return "管道";
    case PassedFile::Kind::Socket: return "套接字";
    case PassedFile::Kind::Device: return "设备";
    case PassedFile::Kind::PathOnly: return "未打开读取的路径";
    case PassedFile::Kind::Other: return "特殊文件";
  }
  return "特殊文件";
}

// --- EngineChannel

EngineChannel::EngineChannel() = default;
EngineChannel::~EngineChannel() {
  close();
  // close() ends the connection but leaves the error pipe open, so that programEnd() can still
  // collect the last output. The pipe therefore has to be closed here.
  if (errors_ >= 0) ::close(errors_);
}
EngineChannel::EngineChannel(EngineChannel&& other) noexcept
    : fd_(other.fd_), pid_(other.pid_), errors_(other.errors_), errorTail_(std::move(other.errorTail_)),
      exitStatus_(other.exitStatus_) {
  // With pid_ at -1 the moved-from channel can neither reap nor signal the program that now
  // belongs to the new one.
  other.fd_ = -1;
  other.pid_ = -1;
  other.errors_ = -1;
}
EngineChannel& EngineChannel::operator=(EngineChannel&& other) noexcept {
  if (this != &other) {
    close();
    if (errors_ >= 0) ::close(errors_);
    fd_ = other.fd_;
    pid_ = other.pid_;
    errors_ = other.errors_;
    errorTail_ = std::move(other.errorTail_);
    exitStatus_ = other.exitStatus_;
    other.fd_ = -1;
    other.pid_ = -1;
    other.errors_ = -1;
  }
  return *this;
}

EngineChannel EngineChannel::fromStandardInput() {
  EngineChannel c;
  int type = 0;
  socklen_t length = sizeof type;
  // getsockopt fails when descriptor 0 is no socket at all; the type test also turns away stream
  // sockets, which would not keep message boundaries.
  if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    setLastError("standard input is not the window's connection");
    return c;
  }
  // The programs the engine runs (mkntfs, 7z, ntfs-3g) must not hold the
  // connection: a crashed window's end would never read as closed.
  c.fd_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (c.fd_ < 0) {
    setLastError(std::string("move the connection: ") + errnoText());
    return c;
  }
  // Descriptor 0 still refers to the socket after the duplication. Putting /dev/null over it
  // leaves the close-on-exec copy as the one this object holds, and gives programs started later
  // an empty standard input.
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    dup2(null, 0);
    if (null != 0) ::close(null);
  }
  return c;
}

// Starts the program with one end of the socket pair as its standard input, the place where
// fromStandardInput() looks for it. On failure the returned channel is not open and the last error
// tells why.
EngineChannel EngineChannel::start(const std::vector<std::string>& command) {
  EngineChannel c;
  if (command.empty()) {
    setLastError("start the engine helper: no program");
    return c;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    setLastError(std::string("socketpair: ") + errnoText());
    return c;
  }
  // Its standard error comes through a pipe, so that why it ended (no
  // rights given) can be told; what it writes is passed on.
  int errors[2] = {-1, -1};
  // A missing pipe does not stop the start: the program then writes to the inherited standard
  // error, and errorTail_ stays empty.
  const bool piped = pipe2(errors, O_CLOEXEC) == 0;
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);  // dup2 clears close-on-exec
  if (piped) posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  // While this process held the write end, drainErrors() could never see end of file.
  if (piped) ::close(errors[1]);
  if (rc != 0) {
    // posix_spawnp returns its error code instead of setting errno, so it is stored there for
    // errnoText().
    errno = rc;
    setLastError("start " + command[0] + ": " + errnoText());
    ::close(ends[0]);
    if (piped) ::close(errors[0]);
    return c;
  }
  c.fd_ = ends[0];
  c.pid_ = pid;
  if (piped) {
    // drainErrors() runs inside receive() and programRuns(), which must not block while the
    // program is silent.
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
    c.errors_ = errors[0];
  }
  return c;
}

bool EngineChannel::isOpen() const { return fd_ >= 0; }

bool EngineChannel::send(const std::string& message, const PassedFile* file) {
  if (fd_ < 0) {
    setLastError("the engine connection is closed");
    return false;
  }
  iovec io{const_cast<char*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // A null or closed file sends the message without a descriptor. Otherwise the kernel gives the
  // receiver its own duplicate, and the caller's file stays open.
  if (file && file->isOpen()) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = file->descriptor();
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a vanished peer shows up as EPIPE instead of a SIGPIPE that would end this
    // process.
    n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(message.size())) {
    setLastError(std::string("send to the engine connection: ") + (n < 0 ? errnoText() : "cut short"));
    return false;
  }
  return true;
}

EngineChannel::Received EngineChannel::receive(std::string* message, size_t limit, std::vector<PassedFile>* files,
                                              int timeoutMs) {
  // Both outputs are emptied first, so no result can be mistaken for data of an earlier call.
  message->clear();
  files->clear();
  // Emptying the error pipe on each call keeps a talkative program from blocking on a full one.
  drainErrors();
  if (fd_ < 0) return Received::Closed;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    setLastError(std::string("wait for the engine connection: ") + errnoText());
    return Received::Failed;
  }
  if (ready == 0) return Received::TimedOut;

  // One spare byte reveals a message over the limit. With limit 100 the buffer holds 101: a
  // 100-byte message passes, one of 101 bytes gives n > limit, and a longer one is cut and sets
  // MSG_TRUNC.
  std::string buffer(limit + 1, '\0');
  iovec io{&buffer[0], buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFilesPerMessage)] = {};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks received descriptors as they arrive, leaving no moment in which a
    // concurrent spawn could inherit them.
    n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    setLastError(std::string("read the engine connection: ") + errnoText());
    return errno == ECONNRESET ? Received::Closed : Received::Failed;
  }
  // Descriptors are adopted before the message is judged, so that each has an owner on the Closed
  // and TooLong paths too.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The header's share is taken off before dividing. On 64-bit Linux two descriptors give a
    // cmsg_len of 24: 24 - 16 = 8 bytes, and 8 / 4 = 2.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      files->push_back(PassedFile::adopt(fd));  // closed with the vector unless kept
    }
  }
  // A zero-byte read is the other end gone when the socket hung up; an empty
  // message otherwise.
  if (n == 0 && (p.revents & (POLLHUP | POLLERR))) return Received::Closed;
  if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > limit) {
    files->clear();
    return Received::TooLong;
  }
  buffer.resize(static_cast<size_t>(n));
  *message = std::move(buffer);
  return Received::Message;
}

// Checks without blocking and reaps the program once it has ended. A channel without a program,
// such as one from fromStandardInput(), answers false.
bool EngineChannel::programRuns() {
  drainErrors();
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    // A signal death is encoded the way shells do it: SIGTERM, number 15, gives 143. With ECHILD
    // there is no status to collect, so exitStatus_ keeps its value.
    if (r == pid_) exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    // Picks up what the program wrote between the first drain and its end, often the very reason
    // it ended.
    drainErrors();
    return false;
  }
  return true;
}

void EngineChannel::drainErrors() {
  if (errors_ < 0) return;
  constexpr size_t kKeep = 4096;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(errors_, buffer, sizeof buffer);
    if (n > 0) {
      ssize_t written = 0;
      while (written < n) {
        const ssize_t w = ::write(2, buffer + written, static_cast<size_t>(n - written));
        // If our own standard error takes no more, passing on stops, but the text still goes into
        // errorTail_.
        if (w <= 0) break;
        written += w;
      }
      errorTail_.append(buffer, static_cast<size_t>(n));
      // Only the newest 4096 bytes are kept: 4000 stored plus 1024 new make 5024, so the first 928
      // go.
      if (errorTail_.size() > kKeep) errorTail_.erase(0, errorTail_.size() - kKeep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // every writer has gone
      ::close(errors_);
      errors_ = -1;
    }
    return;
  }
}

ProgramEnd EngineChannel::programEnd(int waitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The program is checked at least once, even with waitMs 0. If it still runs at the deadline,
  // ended is false and exitStatus tells nothing about it.
  while (programRuns() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ProgramEnd end;
  end.ended = pid_ <= 0;
  end.exitStatus = exitStatus_;
  end.errorOutput = errorTail_;
  return end;
}

RightsRefusal rightsRefusalOf(const ProgramEnd& end) {
  if (!end.ended) return RightsRefusal::NotRefused;
  const auto says = [&end](const char* words) { return end.errorOutput.find(words) != std::string::npos; };
  // pkexec: 126 when the authentication dialog was dismissed; 127 when the
  // rights were not given, its message telling why.
  if (end.exitStatus == 126) return RightsRefusal::Dismissed;
  if (end.exitStatus != 127) return RightsRefusal::Other;
  // The first match wins, so a message that mentions both an authentication agent and a missing
  // authorization counts as NoAgent. A 127 without any of these words falls through to Other.
  if (says("authentication agent")) return RightsRefusal::NoAgent;
  if (says("authority") || says("system bus") || says("org.freedesktop.PolicyKit1")) return RightsRefusal::NoAuthority;
  if (says("Not authorized") || says("not authorized")) return RightsRefusal::NotAuthorized;
  return RightsRefusal::Other;
}

void EngineChannel::close(int waitMs) {
  // The connection goes first, since its end is what tells the program to finish. A negative
  // waitMs stops there and keeps pid_, so programEnd() can still reap it later.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (pid_ <= 0 || waitMs < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool asked = false;
  // With waitMs 2000 the program has two seconds to end by itself, gets a single SIGTERM then, and
  // is given up after three. programRuns() reaps it as soon as it is gone.
  while (programRuns()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until + std::chrono::seconds(1)) return;  // not ours to end (it runs as root): left to itself
    if (now >= until && !asked) {
      // The helper ends itself when its connection closes; this is for one
      // that hangs. Unreaped, its pid cannot have been reused.
      kill(pid_, SIGTERM);
      asked = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The name is appended without a separator, so executableDirectory() has to end with a slash.
std::string engineHelperPath() { return executableDirectory() + "vostrel-engine-helper"; }

}  // namespace platform
