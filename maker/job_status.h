#pragma once
// The process-wide status block of the running job: the worker writes it, the
// GUI thread reads it through BootStickMaker::poll.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "maker/job_report.h"

struct JobStatus {
  std::atomic<bool> busy{false};
  std::atomic<int> percent{0};
  std::atomic<int> resultCode{0};
  std::string stepText;  // UTF-8, guarded by mutex
  // Why the job failed, beside resultCode: the user's words for the code and
  // the step, then the layer's detail (program, exit code and last output
  // lines, errno text, disk and offset). Empty while nothing failed; guarded
  // by mutex.
  std::string reason;
  JobReport report;  // the ended job's; guarded by mutex
  std::mutex mutex;
};

JobStatus& jobStatus();
// The reason of the last failed job (empty when the last job has not failed).
std::string jobReason();

// The worker side of the progress protocol.
void beginJob();                                      // busy, empty text, 0 %, code 0
void publishStep(const std::string& text, int percent);  // text first, then percent
void publishPercent(int percent);
// The job ends with its report: code and reason set and busy cleared
// together; the report is kept for whoever asks (jobReport).
void failJob(const JobReport& report);
void endJob(const JobReport& report);
// A job that failed with the layer's word on the call that just failed.
void failJob(int resultCode);
void endJob();                                        // busy cleared

// The report of the last job that ended (an empty one while none has).
JobReport lastJobReport();

// The step a package failure is told under.
constexpr char kPackageStepText[] = "打开安装包";

// What a job announces, on the thread that announces it (the worker), in the
// order it happens. Step comes with every published step and percent (a poll
// once a second sees only some); Failed and Ended come before busy is
// cleared, so a listener has finished with the job when a poll sees its end.
struct JobEvent {
  enum Kind { Began, Step, Failed, Ended };
  Kind kind = Began;
  int percent = 0;
  std::string stepText;
  int resultCode = 0;
  std::string reason;  // Failed only
};
using JobListener = std::function<void(const JobEvent&)>;

// Listeners hear every job until removed; called one at a time, they must not
// add or remove listeners themselves. Returns the id for removeJobListener.
int addJobListener(JobListener listener);
void removeJobListener(int id);

// A listener for the lifetime of a scope.
class JobListening {
 public:
  explicit JobListening(JobListener listener) : id_(addJobListener(std::move(listener))) {}
  ~JobListening() { removeJobListener(id_); }
  JobListening(const JobListening&) = delete;
  JobListening& operator=(const JobListening&) = delete;

 private:
  int id_;
};
