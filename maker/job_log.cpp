/*
 * Writes one text log per job into the user's data folder. The JobLog constructor makes the file
 * with its heading, prunes old logs and then registers two listeners, through which job events and
 * program runs reach a shared State that appends them under its mutex. The first ending, from an
 * event or from fail() or finish(), closes the log, and what comes later is dropped. A log that
 * cannot be made leaves the job running without one, and the functions here that may disturb
 * platform::lastError() put it back.
 */
#include "maker/job_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "disk/device_text.h"
#include "disk/package_reader.h"
#include "disk/usb_device_record.h"
#include "maker/job_status.h"
#include "platform/error.h"
#include "platform/program_runs.h"
#include "platform/session.h"

namespace {

constexpr char kLogSuffix[] = ".log";
// Enough of a program's output to see what it said last.
constexpr size_t kOutputLines = 8;

// Guards g_lastPath, which each new JobLog overwrites.
std::mutex g_lastPathMutex;
std::string g_lastPath;

// The wall clock in local time; the format decides what is shown.
std::string timeText(const char* format, bool milliseconds) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  static std::mutex localTimeMutex;  // std::localtime shares one buffer
  char text[64] = {};
  {
    std::lock_guard<std::mutex> lock(localTimeMutex);
    if (const std::tm* tm = std::localtime(&t)) std::strftime(text, sizeof text, format, tm);
  }
  std::string out = text;
  if (milliseconds) {
    // Taken from the same clock reading as the seconds, so the two cannot disagree: 5042 ms since
    // the epoch gives ".042".
    const int ms = static_cast<int>(duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", ms);
    out += buf;
  }
  return out;
}

// The time in front of each line of the log.
std::string stamp() { return timeText("%H:%M:%S", true); }

std::string indented(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t from = 0;
  // The "<=" gives empty text one line holding just the prefix, and text that ends in a newline a
  // last such line; "a\nb" becomes two prefixed lines.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    out += prefix + text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  return out;
}

// Our own logs in the folder: "<date>-<time>-<kind>[-n].log". The names sort
// by the time they were made.
bool isJobLogName(const std::string& name) {
  // Eight digits, a dash, six digits and a dash make 16 characters and the suffix 4 more, so a
  // name needs at least 21. That length test comes first and keeps the look at the first nine
  // characters inside the string.
  const size_t n = sizeof kLogSuffix - 1;
  return name.size() > 16 + n && name.compare(name.size() - n, n, kLogSuffix) == 0 &&
         std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }) &&
         name[8] == '-';
}

// Only the log folder's own files, by name in the folder held.
void pruneLogs(const platform::UserDataFolder& folder) {
  std::vector<std::string> names = folder.fileNames();
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !isJobLogName(n); }),
              names.end());
  if (names.size() <= static_cast<size_t>(kKeptJobLogs)) return;
  std::sort(names.begin(), names.end());
  // Names sort oldest first, so the front goes. Adding to i avoids an unsigned subtraction: with
  // 12 names and a limit of 10, only indexes 0 and 1 are removed.
  for (size_t i = 0; i + kKeptJobLogs < names.size(); ++i) folder.removeFile(names[i]);
}

}  // namespace

// Owned jointly by the JobLog and both listener callbacks, so a callback that still holds its copy
// has a live State to write to.
struct JobLog::State {
  std::mutex mutex;
  // The folder is held for the whole job: every line goes into the folder
  // the log was made in, however its path is changed meanwhile.
  platform::UserDataFolder folder;
  // Stays empty when the log could not be made, which turns every write into a no-op.
  std::string name;
  std::string path;
  // Goes from false to true once and is never reset.
  bool closed = false;

  // Under mutex.
  void write(const std::string& text) {
    if (name.empty()) return;
    folder.writeFile(name, text.data(), text.size(), true);
  }
  void line(const std::string& text) { write(stamp() + "  " + text + "\n"); }

  void ended() { closeWith(stamp() + "  ended without failure\n"); }

  // Locks the mutex itself, so no caller may hold it. The first ending wins: after a Failed event,
  // a later finish() adds nothing.
  void closeWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return;
    closed = true;
    write(text);
  }

  // Holds the lock for the whole entry, so that no step line can land between a command and its
  // outcome.
  void program(const platform::ProgramRun& run) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return;
    // The layer puts no secret on a command line; the words are logged as given.
    std::string command = run.program;
    for (const std::string& a : run.args) command += " " + a;
    std::string outcome;
    // The order matters: a program that did not start or was killed is reported as such before its
    // exit code is looked at. A non-zero code is worded by nonZeroMeans when the run supplies it.
    if (!run.started)
      outcome = "did not start: " + run.error;
    else if (run.timedOut)
      outcome = "killed after its time-out";
    else if (run.exitCode != 0 && !run.nonZeroMeans.empty())
      outcome = run.nonZeroMeans;
    else
      outcome = "exit code " + std::to_string(run.exitCode);
    line("program: " + command);
    std::string text = "    " + outcome + "\n";
    const std::string tail = platform::lastLines(run.output, kOutputLines);
    if (!tail.empty()) text += indented(tail, "    | ");
    write(text);
  }

  void event(const JobEvent& e) {
    switch (e.kind) {
      case JobEvent::Began:
        break;
      case JobEvent::Step: {
        // Locked here and not around the switch, because the Failed and Ended cases lock inside
        // closeWith() and the mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed) line(std::to_string(e.percent) + "%  " + e.stepText);
        break;
      }
      case JobEvent::Failed:
        closeWith(stamp() + "  failed, result code " + std::to_string(e.resultCode) +
                  "\nreason:\n" + e.reason + "\n");
        break;
      case JobEvent::Ended:
        ended();
        break;
    }
  }
};

JobLog::JobLog(const std::string& kind, const std::string& what) : state_(std::make_shared<State>()) {
  // The log's own trouble must not become the job's: its error text is put back.
  const std::string jobError = platform::lastError();
  state_->folder = platform::UserDataFolder::open();
  const platform::UserDataFolder& folder = state_->folder;
  if (folder.isOpen()) {
    const std::string stem = timeText("%Y%m%d-%H%M%S", false);
    std::string name = stem + "-" + kind + kLogSuffix;
    // A second log of the same kind within the same second gets "-2" before the suffix, the next
    // one "-3".
    for (int n = 2; folder.exists(name); ++n) name = stem + "-" + kind + "-" + std::to_string(n) + kLogSuffix;
    const std::string head = "Vostrel U盘启动 " + kind + " " + timeText("%Y-%m-%d %H:%M:%S %z", false) + "\n" + what +
                             "\n\n";
    if (folder.writeFile(name, head.data(), head.size(), false)) {
      // Set only once the heading is written; until then the State counts as having no log.
      // Pruning follows, so the new file is among those counted.
      state_->name = name;
      state_->path = folder.path() + name;
      pruneLogs(folder);
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_lastPathMutex);
    // Also done when no log was made: the path is then empty, and lastJobLogPath() does not point
    // to an earlier job's log.
    g_lastPath = state_->path;
  }
  platform::setLastError(jobError);

  // The callbacks capture this pointer and not the JobLog. They are registered last, when name,
  // path and folder are settled.
  std::shared_ptr<State> state = state_;
  listenerId_ = addJobListener([state](const JobEvent& e) { state->event(e); });
  programListenerId_ =
      platform::addProgramRunListener([state](const platform::ProgramRun& run) { state->program(run); });
}

// Stops the listening but writes no ending; a log that was neither failed nor finished simply
// stops at its last line.
JobLog::~JobLog() {
  platform::removeProgramRunListener(programListenerId_);
  removeJobListener(listenerId_);
}

std::string JobLog::path() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->path;
}

// For a failure that has no result code to show.
void JobLog::fail(const std::string& reason) {
  state_->closeWith(stamp() + "  failed\nreason:\n" + reason + "\n");
}

void JobLog::fail(int resultCode, const std::string& reason) {
  state_->closeWith(stamp() + "  failed, result code " + std::to_string(resultCode) + "\nreason:\n" + reason + "\n");
}

void JobLog::finish() { state_->ended(); }

std::string stickLogLine(int diskNumber) {
  const std::string kept = platform::lastError();
  UsbDeviceRecord disk;
  std::string line = "stick: ";
  if (describeDisk(diskNumber, disk))
    line += stickIdentityLine(disk);
  else
    line += "disk " + std::to_string(diskNumber) + " (cannot be read: " + platform::lastError() + ")";
  // describeDisk() may have replaced the error text, so the caller's is restored after the line
  // has used the new one.
  platform::setLastError(kept);
  return line;
}

std::string packageLogLine(const std::string& packagePath, const PackageReader& reader,
                           const std::string& openError) {
  const std::string kept = platform::lastError();
  std::string line = "package: " + packagePath;
  // The header is consulted only for an open reader, and version and members only when its magic
  // is right.
  if (!reader.isOpen()) {
    line += " (cannot be opened: " + openError + ")";
  } else if (!reader.header().magicOk) {
    line += " (no \"FBAR\" header: not a package)";
  } else {
    char size[32];
    // 1048576 is the number of bytes in a MiB: 1572864 bytes print as "1.50 MiB".
    std::snprintf(size, sizeof size, "%.2f MiB", static_cast<double>(reader.fileSize()) / 1048576.0);
    line += ", format " + std::to_string(reader.header().version[0]) + "." +
            std::to_string(reader.header().version[1]) + ", " + std::to_string(reader.entries().size()) +
            " members, " + size;
  }
  platform::setLastError(kept);
  return line;
}

std::string lastJobLogPath() {
  std::lock_guard<std::mutex> lock(g_lastPathMutex);
  return g_lastPath;
}
