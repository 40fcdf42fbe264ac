// The whole Windows XP path on virtual sticks with the real formatting tool
// beside the executable and the small test package: read back by sfdisk, fsck.fat,
// mtools and blkid, and booted under SeaBIOS and OVMF.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "maker/boot_stick_maker.h"
#include "platform/system.h"
#include "tests/make/make_test_support.h"
#include "maker/stick_verify.h"
#include "tests/xp/xp_test_util.h"

namespace {

using namespace std::chrono_literals;
using maketest::kMiB;
using testsupport::TempDir;
using testsupport::runTool;

constexpr uint64_t kReserve = 550 * kMiB;        // "-e 550m" on the make's command line
constexpr uint64_t kBootSlack = 10 * kMiB;       // the boot partition: the ISO + 10 MiB ...
constexpr uint64_t kSmallestBoot = 33 * kMiB;    // ... but no smaller than a valid FAT32
constexpr uint64_t kStickSize = 1024 * kMiB;

class XpStick : public ::testing::Test {
 protected:
  void SetUp() override { platform::setWindowsXpOverride(true); }
  void TearDown() override { platform::setWindowsXpOverride(false); }

  // Runs a make or reset through the maker as the window does, on a shop stick.
  JobState runOnStick(const std::string& img, bool make) {
    testsupport::VirtualStick stick(img);
    EXPECT_GE(stick.number(), 0) << stick.error();
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    EXPECT_NE(record.letter, u'?');
    BootStickMaker maker;  // the tool beside the executable, the small test package
    maker.setArchivePath(maketest::demoPackage());
    maker.setStick(choiceOf(record));
    const StartResult started = make ? maker.startMake(true) : maker.startReset();
    EXPECT_EQ(started, StartResult::Started);
    return xptest::pollToEnd(maker, 600s);
    // The stick is detached here: its volumes' files are written out.
  }

  // fsck.fat's verdict on a partition, copied out of the image.
  std::string fsckFat(const std::string& img, const maketest::Partition& p) {
    const std::string copy = dir.file("part.img");
    if (!maketest::copyRegion(img, p.start, p.size, copy)) return "copy failed";
    const testsupport::ToolResult r = runTool("fsck.fat", {"-n", copy});
    return r.exitCode == 0 ? std::string() : r.output;
  }

  TempDir dir;
};

TEST_F(XpStick, MakeRunsTheToolThenAddsTheUefiBootPartitionAndBoots) {
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(maketest::makeShopStick(img, kStickSize));
  ASSERT_EQ(runOnStick(img, true), JobState::Succeeded);

  // The tool's partition from behind the boot area, its end given up to the
  // boot partition that phase two put at the very end of the disk.
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const maketest::Partition& data = table[0];
  const maketest::Partition& boot = table[1];
  const uint64_t iso = maketest::readBytes(maketest::demoPart("ravu.iso")).size();
  EXPECT_EQ(data.start * 512, kReserve);
  EXPECT_EQ(data.type, 0x0Bu);
  EXPECT_EQ(boot.type, 0x0Bu);
  EXPECT_EQ(boot.size * 512, std::max(iso + kBootSlack, kSmallestBoot) / 4096 * 4096);
  EXPECT_EQ(boot.start + boot.size, kStickSize / 512);
  EXPECT_EQ(data.start + data.size, boot.start);
  EXPECT_EQ(fsckFat(img, data), "");
  EXPECT_EQ(fsckFat(img, boot), "");

  // The ISO's boot files, and nothing else of it, on the boot partition.
  const std::string bootVolume = img + "@@" + std::to_string(boot.start * 512);
  const std::string out = dir.file("boot-files");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const testsupport::ToolResult copied =
      runTool("mcopy", {"-s", "-n", "-i", bootVolume, "::/*", out + "/"});
  ASSERT_EQ(copied.exitCode, 0) << copied.output;
  const std::vector<std::string> wanted = {"boot/boot.sdi", "efi/boot/bootx64.efi",
                                           "efi/boot/grubx64.efi", "efi/debian/grub.cfg",
                                           "sources/boot.wim"};
  for (const std::string& file : wanted)
    EXPECT_EQ(maketest::readBytes(out + "/" + file), maketest::readBytes(maketest::demoPart("iso/" + file)))
        << file;
  std::vector<std::string> found;
  std::istringstream list(runTool("find", {out, "-type", "f", "-printf", "%P\\n"}).output);
  for (std::string line; std::getline(list, line);) found.push_back(line);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, wanted);

  // The data volume dressed: label, icon, autorun.inf hidden, system, read-only.
  const std::string dataVolume = img + "@@" + std::to_string(data.start * 512);
  EXPECT_NE(runTool("mlabel", {"-s", "-i", dataVolume, "::"}).output.find("VOSTRELU盘"),
            std::string::npos);
  const std::string attrs = runTool("mattrib", {"-i", dataVolume, "::/autorun.inf"}).output;
  for (char flag : {'R', 'S', 'H'}) EXPECT_NE(attrs.find(flag), std::string::npos) << attrs;
  EXPECT_NE(runTool("mdir", {"-a", "-b", "-i", dataVolume, "::/GHO"}).output.find("Desktop.ini"),
            std::string::npos);

  // The made stick reads back as the standard make's does: every boot
  // record copy follows the final table.
  {
    testsupport::VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    std::string failed;
    EXPECT_TRUE(verifyStick(stick.number(), maketest::demoPackage(), [&](const StickCheck& c) {
      if (!c.ok) failed += c.what + ": " + c.detail + "\n";
    })) << failed;
  }

  // The members in the boot area start under BIOS; the boot partition's
  // program under UEFI.
  std::string output;
  EXPECT_TRUE(maketest::bootInFirmware("bios", img, maketest::kBiosLine, &output)) << output;
  EXPECT_TRUE(maketest::bootInFirmware("uefi", img, maketest::kUefiLine, &output)) << output;
}

TEST_F(XpStick, ResetLeavesOneDressedNtfsPartitionToTheDiskEnd) {
  const std::string img = dir.file("stick.img");
  const uint64_t size = 256 * kMiB + 7 * 512;  // no multiple of 4096
  ASSERT_TRUE(maketest::makeShopStick(img, size));
  ASSERT_EQ(runOnStick(img, false), JobState::Succeeded);

  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, 2048u);
  EXPECT_EQ(table[0].start + table[0].size, size / 512);
  EXPECT_EQ(table[0].type, 0x07u);
  EXPECT_EQ(testsupport::blkidValue(img, kMiB, "TYPE"), "ntfs");
  EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "VostrelU盘");
}

}  // namespace
