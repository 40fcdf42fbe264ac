/*
 * Hands the outcome of a program run to one replaceable listener, then to a list of added ones.
 * finishProgramRun copies a result into the run record and passes it to announceProgramRun, which
 * calls the listeners on the caller's thread. lastLines stands apart and only cuts text.
 */
#include "platform/program_runs.h"

#include <mutex>
#include <utility>

#include "platform/listener_list.h"

#include "platform/error.h"
#include "platform/process.h"

namespace platform {

namespace {
std::mutex g_mutex;
ProgramRunListener g_listener;

ListenerList<ProgramRunListener>& added() {
  static ListenerList<ProgramRunListener> list;
  return list;
}
}  // namespace

int addProgramRunListener(ProgramRunListener listener) { return added().add(std::move(listener)); }

void removeProgramRunListener(int id) { added().remove(id); }

void setProgramRunListener(ProgramRunListener listener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_listener = std::move(listener);
}

void announceProgramRun(const ProgramRun& run) {
  // Held during the calls too, so announcements come one at a time and a listener must not
  // announce a run or replace the single listener itself.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_listener) g_listener(run);
  added().announce(run);
}

void finishProgramRun(ProgramRun& run, const ProcessResult& result, const std::string& program,
                      int timeoutMs) {
  // Tested first: a timed-out run keeps exit code -1 and would otherwise be reported as a failing
  // exit.
  if (result.timedOut)
    setLastError(program + " did not end within " + std::to_string(timeoutMs) + " ms");
  else if (result.exitCode != 0)
    setLastError(program + " exited with code " + std::to_string(result.exitCode));
  run.started = true;
  run.exitCode = result.exitCode;
  run.timedOut = result.timedOut;
  run.output = result.output;
  announceProgramRun(run);
}

std::string lastLines(const std::string& output, size_t count) {
  std::vector<std::string> lines;
  size_t end = output.size();
  // Tools redraw progress with carriage returns: each part counts as a line.
  while (end > 0 && lines.size() < count) {
    size_t start = output.find_last_of("\r\n", end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    // Empty pieces are not counted: "a\r\nb\n" with count 1 skips the end after "\n" and gives
    // "b".
    if (end > from) lines.push_back(output.substr(from, end - from));
    if (start == std::string::npos) break;
    end = start;
  }
  std::string joined;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!joined.empty()) joined += "\n";
    joined += *it;
  }
  return joined;
}

}  // namespace platform
