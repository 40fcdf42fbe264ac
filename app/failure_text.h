#pragma once
// What the user reads about a failed make or reset: first what failed and
// what to do about it, in plain Chinese, chosen by the kind of fault the job
// met (and, where the kind says nothing more, by the step that failed);
// then, behind the box's details button, the engine's own reason and where
// the job's log lies.
#include <QString>
#include <string>

#include "platform/failure_kind.h"

enum class JobKind { StandardMake, LosslessMake, Reset };

struct FailureText {
  QString headline;  // "what failed. what to do." in the user's words
  QString details;   // the engine's reason as it gave it, then the log's path
  // Whether making the stick the standard way could get past this fault
  // (after a failed lossless make): not for a stick that refuses writes, is
  // held elsewhere or gone, nor for a bad package.
  bool retryHelps = false;
  // The folder of the job's log, for the box's button that opens it; empty
  // when no log was written.
  QString logFolder;
};

// kind: the fault's kind as the job's report has it; resultCode: the job's
// result code (-1 when the poll gave none, as on the Windows XP path);
// stepText: the step the poll last saw; reason: the job's reason, its first
// line in the user's words and the layer's detail below; logPath: the job
// log, empty when none was written.
FailureText describeFailure(JobKind job, platform::FailureKind kind, int resultCode, const std::string& stepText,
                            const std::string& reason, const std::string& logPath);
