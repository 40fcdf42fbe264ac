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

// A shrinkable start stick with its files, and a lossless make recorded on it.
class LosslessCrash : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(makeStartStick(start_, files_), ""); }

  // "" when the make (with extra switches in front) was recorded.
  std::string record(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = switches;
    const std::vector<std::string> make = losslessArgs(kRecordedImage);
    args.insert(args.end(), make.begin(), make.end());
    return recordJob(dir_.path(), start_, args, log_);
  }

  testsupport::TempDir dir_;
  testsupport::PrivateTempDir isoDir_{dir_.path()};
  const std::string start_ = dir_.file("start.img");
  const std::vector<FileSpec> files_ = fewFiles(250);
  std::string log_;
};

}  // namespace

TEST_F(LosslessCrash, EveryCrashImageKeepsTheFilesAndTheNextMakeGoesThrough) {
  ASSERT_EQ(record(), "");
  const Recording job(log_);
  ASSERT_EQ(job.error(), "");

  int booted = 0;
  const CampaignResult r = runCampaign(
      job, "lossless make", start_, dir_.path(), cutsFromEnvironment(6), seedFromEnvironment(),
      [&](const std::string& image) {
        std::string why = checkLosslessImage(image, files_);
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
TEST_F(LosslessCrash, WithoutTheShrinkSafeguardSomeCrashImageFails) {
  ASSERT_EQ(record({"--test-fault", "no-shrink-safeguard"}), "");
  const Recording job(log_);
  ASSERT_EQ(job.error(), "");
  const CampaignResult r = runCampaign(job, "lossless make without the shrink safeguard", start_, dir_.path(), 0,
                                       seedFromEnvironment(),
                                       [&](const std::string& image) { return checkLosslessImage(image, files_); });
  EXPECT_LT(r.held, r.tried);
}
