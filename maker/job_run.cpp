/*
 * Frames one job: the status is reset, log and program listener attach, the pass fills the report,
 * the ending acts on it, and the report alone decides between failJob and endJob. The log lives
 * until runJob returns, so it outlasts that last event.
 */
#include "maker/job_run.h"

#include "maker/decoration.h"
#include "maker/make_steps.h"
#include "maker/job_log.h"
#include "maker/job_status.h"
#include "platform/program_runs.h"

namespace {

// "program arg ... → exit code N", or why it did not start.
std::string programLine(const platform::ProgramRun& run) {
  std::string line = run.program;
  for (const std::string& a : run.args) line += " " + a;
  if (!run.started) return line + " → not started: " + run.error;
  if (run.timedOut) return line + " → timed out";
  return line + " → exit code " + std::to_string(run.exitCode);
}

}  // namespace

void runJob(const std::string& kind, const std::string& what, const std::function<void(JobReport&)>& pass,
            const JobEnding& ending) {
  beginJob();
  JobLog log(kind, what);
  JobReport report;
  const int listener = platform::addProgramRunListener(
      [&report](const platform::ProgramRun& run) { report.addProgram(programLine(run)); });
  pass(report);
  // The listener refers to the local report and must go before it; programs the ending runs are
  // not added.
  platform::removeProgramRunListener(listener);
  if (ending) ending(report);
  if (report.failed())
    failJob(report);
  else
    endJob(report);
}

JobEnding dressingEnding(int diskNumber) {
  return [diskNumber](const JobReport& report) {
    if (!report.untouched()) decorateDataPartition(diskNumber, kDataPartitionNumber);
  };
}
