#pragma once
// vostrel-cli verify: reads a made stick back against its package, one line a
// check. Exit status 0 when every check holds, 1 when one does not, 2 when
// nothing could be checked (bad arguments, no such stick).
#include <string>
#include <vector>

int cliVerify(const std::vector<std::string>& args);
// The checks on a stick already listed (make --verify); 0 or 1 as above.
int printStickChecks(int diskNumber, const std::string& packagePath,
                     const std::string& packageName = std::string());
