#pragma once
// vostrel-cli make and reset. Each takes the arguments after its command word
// and returns the process's exit status: 0 on success, the job's result code
// when it failed, 2 when no job ran (bad arguments, no such stick, cancelled).
#include <string>
#include <vector>

int cliMake(const std::vector<std::string>& args);
int cliReset(const std::vector<std::string>& args);
