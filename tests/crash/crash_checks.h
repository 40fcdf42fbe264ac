#pragma once
// What the campaigns share: vostrel-cli-test runs (the CLI with the switches
// only tests use) and the recording of one job.
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace crashtest {

// Stands in a job's arguments for the recorded stick's path.
constexpr char kRecordedImage[] = "{recorded stick}";

testsupport::ToolResult cli(const std::vector<std::string>& args);

// Runs vostrel-cli-test --test-real-disk with args on a copy of startImage served by the block
// recorder (below dir); logPath gets the recording. "" when the job went
// through and the recorder ended cleanly, else what went wrong.
std::string recordJob(const std::string& dir, const std::string& startImage,
                      const std::vector<std::string>& args, std::string& logPath);

}  // namespace crashtest
