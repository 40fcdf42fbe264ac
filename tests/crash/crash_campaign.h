#pragma once
// One campaign: a job recorded on a start image, the crash images planned
// from it, and a check run on each the way a user goes on. The size of a
// campaign comes from the environment, so the bounded one in ctest and the
// long one (tools target crash-campaign-long) run the same code:
//   VOSTREL_CRASH_CUTS   random cuts besides every flush point (default per test)
//   VOSTREL_CRASH_SEED   the seed (default 25); a failure prints it
//   VOSTREL_CRASH_TABLE  a file that gets one line per campaign: job, tried, held
//   VOSTREL_CRASH_KEEP   a folder that gets the log, the start image and each
//                        failing crash image (numbered as tried)
#include <functional>
#include <string>
#include <vector>

#include "tests/crash/crash_replay.h"

namespace crashtest {

struct CampaignResult {
  int tried = 0;
  int held = 0;
  std::vector<std::string> failures;  // the case's description, then what failed
};

int cutsFromEnvironment(int byDefault);
uint64_t seedFromEnvironment();

// check(image) returns "" when the image held.
CampaignResult runCampaign(const Recording& job, const std::string& jobName, const std::string& startImage,
                           const std::string& workDir, int randomCuts, uint64_t seed,
                           const std::function<std::string(const std::string&)>& check);

// A line for the safety table; also appended to $VOSTREL_CRASH_TABLE.
std::string tableLine(const std::string& jobName, const Recording& job, const CampaignResult& r);

}  // namespace crashtest
