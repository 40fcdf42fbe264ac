/*
 * Holds the one status block and the one listener list of the process. A worker calls beginJob,
 * then publishes steps and percents, then calls failJob or endJob once. Strings and the report are
 * guarded by the mutex, the numbers are atomic. Events are announced with the mutex released, so a
 * listener may call jobReason or lastJobReport without a deadlock.
 */
#include "maker/job_status.h"

#include <utility>
#include <vector>

#include "maker/make_error.h"
#include "platform/listener_list.h"

namespace {

platform::ListenerList<JobListener>& listeners() {
  static platform::ListenerList<JobListener> list;
  return list;
}

void announce(const JobEvent& event) { listeners().announce(event); }

void announceStep(int percent, const std::string& text) {
  JobEvent e;
  e.kind = JobEvent::Step;
  e.percent = percent;
  e.stepText = text;
  announce(e);
}

}  // namespace

int addJobListener(JobListener listener) { return listeners().add(std::move(listener)); }

void removeJobListener(int id) { listeners().remove(id); }

JobStatus& jobStatus() {
  static JobStatus status;
  return status;
}

std::string jobReason() {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.reason;
}

void beginJob() {
  JobStatus& s = jobStatus();
  s.busy = true;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepText.clear();
    s.reason.clear();
    s.report = JobReport();
  }
  s.percent = 0;
  s.resultCode = 0;
  announce(JobEvent{});
}

void publishStep(const std::string& text, int percent) {
  JobStatus& s = jobStatus();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepText = text;
  }
  // Stored after the text, so a poll that reads this percent and then the text does not get the
  // previous step's text.
  s.percent = percent;
  announceStep(percent, text);
}

void publishPercent(int percent) {
  JobStatus& s = jobStatus();
  s.percent = percent;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    text = s.stepText;
  }
  announceStep(percent, text);
}

void failJob(const JobReport& report) {
  JobStatus& s = jobStatus();
  JobEvent e;
  e.kind = JobEvent::Failed;
  e.percent = s.percent;
  e.resultCode = report.code();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    e.stepText = s.stepText;
  }
  // The package is opened and checked inside the first step, whose text
  // speaks of the stick; its failure is told as the package's own step.
  const std::string failedStep = report.code() == MakePackageFailed ? std::string(kPackageStepText) : e.stepText;
  // Only the reason names the package step; the event's stepText stays the step last published.
  e.reason = report.reason(failedStep);
  announce(e);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.reason = e.reason;
  s.report = report;
  s.resultCode = report.code();
  // Cleared last: whoever sees busy false finds reason, report and code already set. During the
  // announcement jobReason is still empty, so listeners take the reason from the event.
  s.busy = false;
}

// The report is new and never held a stick, so it counts as untouched and the check for a pulled
// stick is skipped.
void failJob(int resultCode) {
  JobReport report;
  report.failHere(static_cast<MakeError>(resultCode));
  failJob(report);
}

// Leaves reason and resultCode alone; they are empty and 0 because beginJob reset them.
void endJob(const JobReport& report) {
  JobStatus& s = jobStatus();
  JobEvent e;
  e.kind = JobEvent::Ended;
  e.percent = s.percent;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    e.stepText = s.stepText;
  }
  announce(e);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.report = report;
  s.busy = false;
}

void endJob() { endJob(JobReport()); }

// Returns a copy made under the lock; once a new job has begun this is the empty report beginJob
// put there.
JobReport lastJobReport() {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.report;
}
