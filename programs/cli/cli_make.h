#pragma once
// vostrel-cli make and reset. Each takes the arguments after its command word
// and returns the process's exit status: 0 on success, the job's result code
// when it failed, 2 when no job ran (bad arguments, no such stick, cancelled).
#include <string>
#include <vector>

#include "platform/failure_kind.h"

int cliMake(const std::vector<std::string>& args);
int cliReset(const std::vector<std::string>& args);

// Whether an answer to the wipe warning confirms it: "OK" in any case, with
// spaces around it.
bool confirmsWipe(const std::string& answer);

// What to do about a failed job's kind of fault, in the user's words; empty
// where the kind says no more than the reason.
const char* failureAdvice(platform::FailureKind kind);
