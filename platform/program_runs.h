#pragma once
// Every outside program the layer runs is announced here once it has ended
// (or could not start), whatever the backend: the job log listens.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProgramRun {
  std::string program;             // as resolved, a path when one was found
  std::vector<std::string> args;
  bool started = false;
  int exitCode = -1;               // -1 when it did not start, was killed or is not known
  bool timedOut = false;
  std::string output;              // standard output and error, when they were captured
  std::string error;               // the layer's word when it did not start
  std::string nonZeroMeans;        // the answer a non-zero exit gives (process.h), or empty
};

using ProgramRunListener = std::function<void(const ProgramRun&)>;

// One listener at a time (a test's); nullptr removes it. It is called on the
// thread that ran or watched the program.
void setProgramRunListener(ProgramRunListener listener);
// Further listeners (the running job's log and report), until removed.
int addProgramRunListener(ProgramRunListener listener);
void removeProgramRunListener(int id);
// Called by the backends.
void announceProgramRun(const ProgramRun& run);

struct ProcessResult;
// Called by the backends once runProgram's child has ended: the layer's error
// for a time-out or a failing exit, then the announcement of `run` with the
// result's outcome.
void finishProgramRun(ProgramRun& run, const ProcessResult& result, const std::string& program,
                      int timeoutMs);

// The last `count` non-empty lines of a program's output, joined by "\n".
std::string lastLines(const std::string& output, size_t count);

}  // namespace platform
