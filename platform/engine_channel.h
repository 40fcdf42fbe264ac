#pragma once
// The connection between the window, which runs as the user, and the engine
// helper, which runs as root: whole messages over a packet socket, each
// with the open files it hands over. A file crosses as an open descriptor,
// so the helper reads what the user's process opened and never opens a path
// of the user's. Linux only; the messages themselves are maker/engine_protocol.h.
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An open file handed from one process to the other.
class PassedFile {
 public:
  enum class Kind { None, Plain, Folder, Pipe, Socket, Device, PathOnly, Other };

  PassedFile();
  ~PassedFile();
  PassedFile(PassedFile&&) noexcept;
  PassedFile& operator=(PassedFile&&) noexcept;
  PassedFile(const PassedFile&) = delete;
  PassedFile& operator=(const PassedFile&) = delete;

  // Opened by this process with its own rights, to be handed over: for
  // reading (a package) or for reading and writing (a stick's image). Not
  // open, with lastError(), when the path cannot be opened so.
  static PassedFile openForReading(const std::string& path);
  static PassedFile openForWriting(const std::string& path);
  // Takes over a descriptor this process holds.
  static PassedFile adopt(int descriptor);

  bool isOpen() const;
  int descriptor() const;
  // What the open file is, from the open file itself (not from any path).
  Kind kind() const;
  // Whether the descriptor was opened for reading, for writing.
  bool readable() const;
  bool writable() const;
  // A path by which this process reaches the very file the descriptor is
  // open on, for code that opens by path; valid while this object is open.
  std::string path() const;
  void close();

 private:
  int fd_ = -1;
};

// The kind in the user's words: "文件夹", "管道" ...
std::string passedFileKindText(PassedFile::Kind kind);

// How a started program ended: its exit status (-1 while unknown) and the
// last of what it wrote on its standard error.
struct ProgramEnd {
  bool ended = false;
  int exitStatus = -1;
  std::string errorOutput;
};

// Why the rights program (pkexec) gave no rights, as far as it tells: no
// policy authority on the system, no authentication agent in the session,
// the password dialog dismissed, the password refused or the action not
// allowed. Other: the program ended for another reason.
enum class RightsRefusal { NotRefused, NoAuthority, NoAgent, Dismissed, NotAuthorized, Other };
RightsRefusal rightsRefusalOf(const ProgramEnd& end);

class EngineChannel {
 public:
  enum class Received { Message, TooLong, Closed, TimedOut, Failed };

  EngineChannel();
  ~EngineChannel();
  EngineChannel(EngineChannel&&) noexcept;
  EngineChannel& operator=(EngineChannel&&) noexcept;
  EngineChannel(const EngineChannel&) = delete;
  EngineChannel& operator=(const EngineChannel&) = delete;

  // The helper's end, given to it as its standard input: moved to a
  // descriptor its own children do not inherit, /dev/null put in its place.
  static EngineChannel fromStandardInput();
  // Starts command (the program and its arguments, no shell) with the other
  // end of a new connection as its standard input. Not open, with
  // lastError(), when it could not be started.
  static EngineChannel start(const std::vector<std::string>& command);

  bool isOpen() const;
  // One message with at most one file along. False, with lastError(), when
  // the other end is gone or the message could not be sent whole.
  bool send(const std::string& message, const PassedFile* file = nullptr);
  // Waits up to timeoutMs (-1: for good) for one message of at most limit
  // bytes; the files that came with it are put in *files. A longer message
  // is dropped whole (TooLong); Closed when the other end has gone.
  Received receive(std::string* message, size_t limit, std::vector<PassedFile>* files, int timeoutMs);
  // Closes this end. With waitMs >= 0 a started program is then waited for
  // up to waitMs and asked to end (SIGTERM) if it has not gone by then.
  void close(int waitMs = -1);
  // Whether the started program still runs.
  bool programRuns();
  int programId() const { return pid_; }
  // Waits up to waitMs for the started program to end, and tells how it
  // ended (ended false when it still runs).
  ProgramEnd programEnd(int waitMs);

 private:
  // Reads what the program wrote on its standard error so far: passed on to
  // this process's own, its last lines kept.
  void drainErrors();

  int fd_ = -1;
  int pid_ = -1;
  int errors_ = -1;  // the read end of the program's standard error
  std::string errorTail_;
  int exitStatus_ = -1;
};

}  // namespace platform

namespace platform {

// The helper program beside the running executable.
std::string engineHelperPath();

}  // namespace platform
