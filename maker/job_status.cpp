#include "maker/job_status.h"

JobStatus& jobStatus() {
  static JobStatus status;
  return status;
}

void beginJob() {
  JobStatus& s = jobStatus();
  s.busy = true;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepText.clear();
  }
  s.percent = 0;
  s.resultCode = 0;
}

void publishStep(const std::string& text, int percent) {
  JobStatus& s = jobStatus();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepText = text;
  }
  s.percent = percent;
}

void publishPercent(int percent) { jobStatus().percent = percent; }

void failJob(int resultCode) {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.resultCode = resultCode;
  s.busy = false;
}

void endJob() {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.busy = false;
}
