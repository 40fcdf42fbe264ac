#pragma once
// What starting a make or reset answers, and where a job stands when polled.

enum class StartResult {
  Started,     // the job runs; poll it until it ends
  NotStarted,  // no job runs: refused before it began, or no thread or tool could be started
};

enum class JobState {
  Running,
  Succeeded,  // ended without failure
  Failed,     // ended with a result code and a reason
};
