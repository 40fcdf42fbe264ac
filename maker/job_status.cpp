#include "maker/job_status.h"

#include "platform/error.h"

namespace {

std::mutex g_observerMutex;
ProgressObserver g_observer;

void notifyObserver(int percent, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  if (g_observer) g_observer(percent, text);
}

}  // namespace

void setProgressObserver(ProgressObserver observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
}

JobStatus& jobStatus() {
  static JobStatus status;
  return status;
}

std::string failureDetail() {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.failureDetail;
}

void beginJob() {
  JobStatus& s = jobStatus();
  s.busy = true;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stepText.clear();
    s.failureDetail.clear();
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
  notifyObserver(percent, text);
}

void publishPercent(int percent) {
  JobStatus& s = jobStatus();
  s.percent = percent;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    text = s.stepText;
  }
  notifyObserver(percent, text);
}

void failJob(int resultCode) {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failureDetail = platform::lastError();
  s.resultCode = resultCode;
  s.busy = false;
}

void endJob() {
  JobStatus& s = jobStatus();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.busy = false;
}
