#pragma once
// The process-wide status block of the running job: the worker writes it, the
// GUI thread reads it through BootStickMaker::poll.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct JobStatus {
  std::atomic<bool> busy{false};
  std::atomic<int> percent{0};
  std::atomic<int> resultCode{0};
  std::string stepText;  // UTF-8, guarded by mutex
  // The layer's word on why the job failed (platform::lastError() on the
  // worker when it failed), for the log and the terminal; guarded by mutex.
  std::string failureDetail;
  std::mutex mutex;
};

JobStatus& jobStatus();
std::string failureDetail();

// The worker side of the progress protocol.
void beginJob();                                      // busy, empty text, 0 %, code 0
void publishStep(const std::string& text, int percent);  // text first, then percent
void publishPercent(int percent);
void failJob(int resultCode);                         // code, detail set and busy cleared together
void endJob();                                        // busy cleared

// Called on the worker thread with every value publishStep and publishPercent
// publish, after the block holds it (a poll once a second sees only some of
// them). For tests; set it while no job runs, clear it with nullptr.
using ProgressObserver = std::function<void(int percent, const std::string& stepText)>;
void setProgressObserver(ProgressObserver observer);
