// A made stick read back against its package: sound as made, and a changed
// byte in a member or a file of the boot partition named with where.
#include <gtest/gtest.h>

#include <fstream>

#include "maker/stick_verify.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kGiB;
using testsupport::runTool;

class StickVerifyTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  maketest::PrivateTempDir tmp{dir.file("tmp")};
  std::string img = dir.file("stick.img");

  void SetUp() override {
    ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
    testsupport::VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    BootStickMaker maker;
    maker.archivePath = maketest::demoPackage();
    maker.setDiskNumber(stick.number());
    ASSERT_EQ(maketest::runJob(maker, true).result, 1);
  }

  // The checks that failed, as "what: detail".
  std::vector<std::string> failedChecks(int* total = nullptr) {
    testsupport::VirtualStick stick(img);
    std::vector<std::string> failed;
    int count = 0;
    const bool ok = verifyStick(stick.number(), maketest::demoPackage(), [&](const StickCheck& c) {
      ++count;
      if (!c.ok) failed.push_back(c.what + ": " + c.detail);
    });
    EXPECT_EQ(ok, failed.empty());
    if (total) *total = count;
    return failed;
  }

  void patchImage(uint64_t offset, uint8_t value) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
  }
};

TEST_F(StickVerifyTest, FreshStickHoldsThePackage) {
  int total = 0;
  EXPECT_TRUE(failedChecks(&total).empty());
  // records, loader, table and the members
  EXPECT_GE(total, 3 + static_cast<int>(maketest::readFileTable(img).size()));
  // Reading leaves the boot partition as it was: fsck.fat finds it clean.
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const std::string uefi = dir.file("uefi.img");
  ASSERT_TRUE(maketest::copyRegion(img, table[1].start, table[1].size, uefi));
  EXPECT_EQ(runTool("fsck.fat", {"-n", uefi}).exitCode, 0);
}

TEST_F(StickVerifyTest, NamesTheMemberAndByteThatDiffer) {
  const std::vector<maketest::TableEntry> entries = maketest::readFileTable(img);
  ASSERT_FALSE(entries.empty());
  const maketest::TableEntry& e = entries.back();
  ASSERT_GT(e.size, 1000u);
  const uint64_t at = 777;  // whole sectors behind a made stick's data partition
  const std::vector<uint8_t> sector = maketest::readSectors(img, e.firstSector + at / 512, 1);
  patchImage(uint64_t{e.firstSector} * 512 + at, static_cast<uint8_t>(sector[at % 512] ^ 0x5A));

  const std::vector<std::string> failed = failedChecks();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "member " + e.name + ": differs at byte 777 (sector " +
                           std::to_string(e.firstSector + 1) + ")");
}

TEST_F(StickVerifyTest, NamesTheFileThatDiffersOnTheBootPartition) {
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const std::string volume = img + "@@" + std::to_string(table[1].start * 512);
  const std::string file = "::/efi/debian/grub.cfg";
  std::string text = runTool("mtype", {"-i", volume, file}).output;
  ASSERT_GT(text.size(), 20u);
  text[10] = text[10] == '#' ? '%' : '#';
  const std::string changed = dir.file("grub.cfg");
  std::ofstream(changed, std::ios::binary) << text;
  ASSERT_EQ(runTool("mcopy", {"-o", "-i", volume, changed, file}).exitCode, 0);

  EXPECT_EQ(failedChecks(), std::vector<std::string>{"boot partition file efi/debian/grub.cfg: differs at byte 10"});
}

}  // namespace
