// The lossless make under a pulled plug: every crash image of a recorded
// make (at each flush, cut in order, with a volatile cache, torn) is plugged
// in again. The next start (a listing) must give the user's NTFS partition
// back with every file readable through ntfs-3g, and a lossless make must
// then go through with the files still there. One image of the campaign is
// booted afterwards. The stick dying under the make is checked here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crash/crash_campaign.h"
#include "tests/crash/crash_checks.h"
#include "tests/crash/recorded_stick.h"
#include "tests/lossless/lossless_fixture.h"
#include "tests/support/test_support.h"

using namespace crashtest;
using namespace losslesstest;

namespace {

constexpr uint64_t kStick = 2 * kGiB;

// One NTFS partition filling a 2 GiB stick, the files in its first 512 MiB:
// the make shrinks it.
std::string makeStartStick(const std::string& image, const std::vector<FileSpec>& files) {
  if (!testsupport::makeSparseImage(image, kStick) ||
      !testsupport::partitionImage(image, "label: dos\nstart=2048, type=7\n") ||
      !testsupport::formatRegion(image, kMiB, 512 * kMiB, testsupport::FileSystem::Ntfs, "DATA"))
    return "image, sfdisk or mkntfs failed";
  const std::string why = addFiles(image, kMiB, 512 * kMiB, files);
  return why.empty() ? growNtfs(image, kMiB, kStick - kMiB) : why;
}

std::vector<std::string> losslessArgs(const std::string& image) {
  return {"make", "--lossless", "--package", demoPackage(), "--stick-image", image};
}

// Where the user's partition is after the next start, and its files.
std::string userDataReadable(const std::string& image, const std::vector<FileSpec>& files) {
  const std::vector<Partition> table = readTable(image);
  for (const Partition& p : table)
    if (p.start == kMiB && p.type == 0x07) {
      const std::string why = checkFiles(image, p.start, p.length, files);
      return why.empty() ? std::string() : "files: " + why + "\n" + sfdiskDump(image);
    }
  return "no NTFS partition at 1 MiB:\n" + sfdiskDump(image);
}

std::string checkLosslessImage(const std::string& image, const std::vector<FileSpec>& files) {
  const testsupport::ToolResult listed = cli({"list", "--stick-image", image});
  if (listed.exitCode != 0) return "the listing failed: " + listed.output;
  std::string why = userDataReadable(image, files);
  if (!why.empty()) return "after the next start, " + why;
  const testsupport::ToolResult made = cli(losslessArgs(image));
  if (made.exitCode != 0) return "the next lossless make failed: " + made.output;
  if (readTable(image).size() != 2) return "the next make left no boot partition:\n" + sfdiskDump(image);
  why = userDataReadable(image, files);
  return why.empty() ? std::string() : "after the next make, " + why;
}

}  // namespace

TEST(LosslessCrash, EveryCrashImageKeepsTheFilesAndTheNextMakeGoesThrough) {
  testsupport::TempDir dir;
  testsupport::PrivateTempDir isoDir(dir.path());
  const std::string start = dir.file("start.img");
  const std::vector<FileSpec> files = fewFiles(250);
  ASSERT_EQ(makeStartStick(start, files), "");

  std::string log;
  ASSERT_EQ(recordJob(dir.path(), start, losslessArgs(kRecordedImage), log), "");
  const Recording job(log);
  ASSERT_EQ(job.error(), "");

  int booted = 0;
  const CampaignResult r = runCampaign(
      job, "lossless make", start, dir.path(), cutsFromEnvironment(6), seedFromEnvironment(),
      [&](const std::string& image) {
        std::string why = checkLosslessImage(image, files);
        // One boot for the campaign: a stick made again after a crash starts.
        if (why.empty() && booted++ == 0) why = bootLine(image, "uefi", kUefiLine);
        return why;
      });
  std::printf("%s\n", tableLine("lossless make", job, r).c_str());
  EXPECT_EQ(r.held, r.tried);
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
}

// The campaign can fail: with the shrink run without its safeguard, a flush
// point inside ntfsresize leaves a volume the next make refuses (marked for a
// check) or that no longer mounts.
TEST(LosslessCrash, WithoutTheShrinkSafeguardSomeCrashImageFails) {
  testsupport::TempDir dir;
  testsupport::PrivateTempDir isoDir(dir.path());
  const std::string start = dir.file("start.img");
  const std::vector<FileSpec> files = fewFiles(251);
  ASSERT_EQ(makeStartStick(start, files), "");

  std::vector<std::string> args = losslessArgs(kRecordedImage);
  args.insert(args.begin(), {"--test-fault", "no-shrink-safeguard"});
  std::string log;
  ASSERT_EQ(recordJob(dir.path(), start, args, log), "");
  const Recording job(log);
  ASSERT_EQ(job.error(), "");
  const CampaignResult r = runCampaign(job, "lossless make without the shrink safeguard", start, dir.path(), 0,
                                       seedFromEnvironment(),
                                       [&](const std::string& image) { return checkLosslessImage(image, files); });
  EXPECT_LT(r.held, r.tried);
}
