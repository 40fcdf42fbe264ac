// The jobs that wipe by design under a pulled plug: the standard make, the
// reset and the Windows XP make. Each crash image of a recorded job must let
// the user go on: the next start lists the stick, the same job run again goes
// through, and verify passes a made stick. verify on the crash image itself
// may pass only a stick whose boot area is whole: the bytes outside the
// partitions are then those of a stick the job made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/crash/crash_campaign.h"
#include "tests/crash/crash_checks.h"
#include "tests/lossless/lossless_fixture.h"
#include "tests/support/test_support.h"

using namespace crashtest;
using namespace losslesstest;

namespace {

constexpr uint64_t kStick = 2 * kGiB;

// A digest of every byte outside the partitions of `table` (sector 0's
// partition records and signature left out): the boot records, the loader,
// the file table and the members.
std::string outsidePartitions(const std::string& image, const std::vector<Partition>& table) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  std::vector<std::pair<uint64_t, uint64_t>> gaps;  // [from, to)
  uint64_t at = 512;
  gaps.push_back({0, 440});
  std::vector<Partition> sorted = table;
  std::sort(sorted.begin(), sorted.end(), [](const Partition& a, const Partition& b) { return a.start < b.start; });
  for (const Partition& p : sorted) {
    if (p.start > at) gaps.push_back({at, p.start});
    at = std::max(at, p.start + p.length);
  }
  if (at < kStick) gaps.push_back({at, kStick});
  uint64_t hash = 0xcbf29ce484222325ull;
  std::vector<uint8_t> buf(1 << 20);
  for (const auto& g : gaps) {
    for (uint64_t p = g.first; p < g.second;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), g.second - p));
      if (pread(fd, buf.data(), n, static_cast<off_t>(p)) != static_cast<ssize_t>(n)) break;
      for (size_t i = 0; i < n; ++i) hash = (hash ^ buf[i]) * 0x100000001b3ull;
      p += n;
    }
  }
  close(fd);
  return std::to_string(hash);
}

// A made stick of reference: its table and what lies outside its partitions.
struct MadeStick {
  std::vector<Partition> table;
  std::string outside;
};

MadeStick madeStick(const std::string& image) {
  MadeStick m;
  m.table = readTable(image);
  m.outside = outsidePartitions(image, m.table);
  return m;
}

// "" when verify fails on the crash image, or passes it with the boot area
// of one of the made sticks.
std::string verifyPassesOnlyWholeSticks(const std::string& image, const std::vector<MadeStick>& made,
                                        bool windowsXp) {
  std::vector<std::string> args{"verify", "--package", demoPackage(), "--stick-image", image};
  if (windowsXp) args.insert(args.begin(), "--windows-xp");
  if (cli(args).exitCode != 0) return std::string();
  for (const MadeStick& m : made)
    if (outsidePartitions(image, m.table) == m.outside) return std::string();
  return "verify passed a stick whose boot area is not the one a make wrote:\n" + sfdiskDump(image);
}

struct Job {
  const char* name;
  std::vector<std::string> args;  // with kRecordedImage for the stick
  bool windowsXp;
  bool startsMade;                // the start stick is a made one (for the reset)
};

std::vector<std::string> withImage(std::vector<std::string> args, const std::string& image) {
  for (std::string& a : args)
    if (a == kRecordedImage) a = image;
  return args;
}

// A user's stick: one NTFS partition with files; for the reset, made first.
std::string makeStartStick(const std::string& image, bool made) {
  if (!testsupport::makeSparseImage(image, kStick) ||
      !testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n") ||
      !testsupport::formatRegion(image, kMiB, kStick - kMiB, testsupport::FileSystem::Ntfs, "DATA"))
    return "image, sfdisk or mkntfs failed";
  if (!made) return std::string();
  const testsupport::ToolResult r = cli({"make", "--yes", "--package", demoPackage(), "--stick-image", image});
  return r.exitCode == 0 ? std::string() : "the start stick's make failed: " + r.output;
}

void runWipingCampaign(const Job& job) {
  testsupport::TempDir dir;
  testsupport::PrivateTempDir isoDir(dir.path());
  const std::string start = dir.file("start.img");
  ASSERT_EQ(makeStartStick(start, job.startsMade), "");

  std::string log;
  ASSERT_EQ(recordJob(dir.path(), start, job.args, log), "");
  const Recording recording(log);
  ASSERT_EQ(recording.error(), "");
  std::vector<MadeStick> made;
  if (job.startsMade) made.push_back(madeStick(start));
  // What the recorded job left: the stick it made.
  const std::string recorded = dir.path() + "/recording/recorded.img";
  if (!job.startsMade) made.push_back(madeStick(recorded));
  std::vector<std::string> verifyArgs{"verify", "--package", demoPackage(), "--stick-image", kRecordedImage};
  if (job.windowsXp) verifyArgs.insert(verifyArgs.begin(), "--windows-xp");

  const CampaignResult r = runCampaign(
      recording, job.name, start, dir.path(), cutsFromEnvironment(4), seedFromEnvironment(),
      [&](const std::string& image) {
        std::string why = verifyPassesOnlyWholeSticks(image, made, job.windowsXp);
        if (!why.empty()) return why;
        std::vector<std::string> list{"list", "--stick-image", image};
        const testsupport::ToolResult listed = cli(list);
        if (listed.exitCode != 0) return "the listing failed: " + listed.output;
        const testsupport::ToolResult again = cli(withImage(job.args, image));
        if (again.exitCode != 0) return std::string(job.name) + " again failed: " + again.output;
        if (job.startsMade) {
          // A reset stick: one partition with a file system.
          const std::vector<Partition> table = readTable(image);
          if (table.size() != 1 || testsupport::blkidValue(image, table[0].start, "TYPE").empty())
            return "the reset left no formatted partition:\n" + sfdiskDump(image);
          return std::string();
        }
        const testsupport::ToolResult checked = cli(withImage(verifyArgs, image));
        return checked.exitCode == 0 ? std::string() : "verify after the make failed: " + checked.output;
      });
  std::printf("%s\n", tableLine(job.name, recording, r).c_str());
  EXPECT_EQ(r.held, r.tried);
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
}

}  // namespace

TEST(WipingJobsCrash, StandardMake) {
  runWipingCampaign({"standard make", {"make", "--yes", "--package", demoPackage(), "--stick-image", kRecordedImage},
                     false, false});
}

TEST(WipingJobsCrash, Reset) {
  runWipingCampaign({"reset", {"reset", "--yes", "--stick-image", kRecordedImage}, false, true});
}

TEST(WipingJobsCrash, WindowsXpMake) {
  runWipingCampaign({"Windows XP make",
                     {"--windows-xp", "make", "--yes", "--package", demoPackage(), "--stick-image", kRecordedImage},
                     true, false});
}
