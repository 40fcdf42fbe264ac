/*
 * Runs the command line tool and records one job by pointing it at a stick image served by the
 * block recorder.
 */
#include "tests/crash/crash_checks.h"

#include <sys/stat.h>

#include "tests/crash/recorded_stick.h"

namespace crashtest {

testsupport::ToolResult cli(const std::vector<std::string>& args) {
  return testsupport::runTool(VOSTREL_CLI, args);
}

std::string recordJob(const std::string& dir, const std::string& startImage,
                      const std::vector<std::string>& args, std::string& logPath) {
  const std::string where = dir + "/recording";
  mkdir(where.c_str(), 0700);
  RecordedStick stick(where, startImage);
  if (!stick.error().empty()) return stick.error();
  // Written as a real stick is, so that the flushes a stick would get reach
  // the recorder.
  std::vector<std::string> withImage{"--test-real-disk"};
  withImage.insert(withImage.end(), args.begin(), args.end());
  for (std::string& a : withImage)
    if (a == kRecordedImage) a = stick.path();
  const testsupport::ToolResult run = cli(withImage);
  // The recorder is stopped and logPath set even when the job failed. The job's own failure is
  // reported before any trouble in stopping, as it says more.
  const std::string stopped = stick.stop();
  logPath = stick.logPath();
  if (run.exitCode != 0) return "the recorded job failed: " + run.output;
  return stopped;
}

}  // namespace crashtest
