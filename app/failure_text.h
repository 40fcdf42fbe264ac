#pragma once
// What the user reads about a failed make or reset: first what failed and
// what to do about it, in plain Chinese; then, behind the box's details
// button, the engine's own reason and where the job's log lies.
#include <QString>
#include <string>

enum class JobKind { StandardMake, LosslessMake, Reset };

struct FailureText {
  QString headline;  // "what failed. what to do." in the user's words
  QString details;   // the engine's reason as it gave it, then the log's path
};

// resultCode: the job's result code (-1 when the poll gave none, as on the
// Windows XP path); stepText: the step the poll last saw; reason: the job's
// reason, its first line in the user's words and the layer's detail below;
// logPath: the job log, empty when none was written.
FailureText describeFailure(JobKind kind, int resultCode, const std::string& stepText, const std::string& reason,
                            const std::string& logPath);
