/*
 * Runs a check on every crash image planned from a recorded job and counts how many held. Each
 * planned case is built into the same scratch file, checked and deleted, so cases do not influence
 * one another; a failure is collected and the campaign goes on. The environment sets the size, the
 * seed and where results are kept.
 */
#include "tests/crash/crash_campaign.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace crashtest {

// An unset or empty variable gives the default; text that is not a number counts as 0, which
// leaves the flush points and the job's end.
int cutsFromEnvironment(int byDefault) {
  const char* v = std::getenv("VOSTREL_CRASH_CUTS");
  return v && *v ? std::atoi(v) : byDefault;
}

uint64_t seedFromEnvironment() {
  const char* v = std::getenv("VOSTREL_CRASH_SEED");
  return v && *v ? std::strtoull(v, nullptr, 10) : 25;
}

CampaignResult runCampaign(const Recording& job, const std::string& jobName, const std::string& startImage,
                           const std::string& workDir, int randomCuts, uint64_t seed,
                           const std::function<std::string(const std::string&)>& check) {
  CampaignResult r;
  const std::string image = workDir + "/crash.img";
  for (const CrashCase& c : planCrashes(job, jobName, randomCuts, seed)) {
    ++r.tried;
    std::string why = buildCrashImage(job, startImage, c, image);
    if (why.empty()) why = check(image);
    const char* keep = std::getenv("VOSTREL_CRASH_KEEP");
    if (!why.empty() && keep && *keep) {
      // For a closer look: the log, the start image and the failing image rebuilt.
      const std::string to = std::string(keep) + "/" + std::to_string(r.tried);
      testsupport::runTool("mkdir", {"-p", to});
      testsupport::runTool("cp", {"--sparse=always", job.logPath(), startImage, to});
      // Built anew and not copied, because the check may have changed the image it ran on.
      buildCrashImage(job, startImage, c, to + "/crash.img");
    }
    unlink(image.c_str());
    // held does not yet include this case, so it is added for the message.
    if (r.tried % 50 == 0)  // a long campaign cut short still tells how far it got
      std::fprintf(stderr, "crash campaign, %s: %d tried, %d held\n", jobName.c_str(), r.tried,
                   r.held + (why.empty() ? 1 : 0));
    if (why.empty()) {
      ++r.held;
    } else {
      r.failures.push_back(c.description + ": " + why);
      std::fprintf(stderr, "crash image failed: %s: %s\n", c.description.c_str(), why.c_str());
    }
  }
  return r;
}

std::string tableLine(const std::string& jobName, const Recording& job, const CampaignResult& r) {
  const std::string line = "| " + jobName + " | " + std::to_string(job.writes()) + " | " +
                           std::to_string(job.flushes()) + " | " + std::to_string(r.tried) + " | " +
                           std::to_string(r.held) + " |";
  // If the file cannot be opened the line is still returned; appending lets several campaigns
  // share one table.
  if (const char* table = std::getenv("VOSTREL_CRASH_TABLE")) {
    if (FILE* f = std::fopen(table, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  return line;
}

}  // namespace crashtest
