// The formatting tool run on Windows XP ("ZQV.dll" beside the executable).
// Its output is judged by the program that started it: a make that worked
// prints the success marker first; a reset that worked prints nothing; a
// failure prints what went wrong (never fewer than five characters).
#include <cstdio>
#include <string>
#include <vector>

#include "maker/xp_make.h"
#include "programs/xptool/xptool_args.h"
#include "programs/xptool/xptool_stick.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int failed(const std::string& why, int status) {
  std::fprintf(stderr, "ZQV.dll: error: %s\n", why.c_str());
  if (status == kExitUsage) std::fputs(kXpToolUsage, stderr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  XpToolRequest request;
  std::string error;
  if (!parseXpToolArgs(args, request, error)) return failed(error, kExitUsage);
  if (!checkTargetDisk(request.diskNumber, error)) return failed(error, kExitFailed);

  if (request.reset) {
    if (!resetStick(request, error)) return failed(error, kExitFailed);
    return 0;
  }
  std::string summary;
  if (!makeStick(request, summary, error)) return failed(error, kExitFailed);
  std::printf("%s\n%s\n", kXpSuccessMarker, summary.c_str());
  return 0;
}
