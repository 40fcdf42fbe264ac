// A made stick read back against its package: sound as made, and a changed
// byte in a member or a file of the boot partition named with where; the
// boot partition's files read against 7-Zip's stream of the ISO, which
// lands in no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "disk/boot_records.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "maker/stick_verify.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/program_runs.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kGiB;
using testsupport::runTool;

class StickVerifyTest : public maketest::StickTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
    testsupport::VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    BootStickMaker maker;
    maker.setArchivePath(maketest::demoPackage());
    maker.setStick(choiceOf(maketest::stickRecord(stick.number())));
    ASSERT_EQ(maketest::runJob(maker, true).result, JobState::Succeeded);
  }

  // The checks that failed, as "what: detail". filesMeanwhile: the files
  // below the run directory's job folders while the boot partition's files
  // were compared, and the 7-Zip runs that unpacked into a folder.
  std::vector<std::string> failedChecks(int* total = nullptr, std::string* filesMeanwhile = nullptr) {
    testsupport::VirtualStick stick(img);
    std::vector<std::string> failed;
    int count = 0;
    const bool ok = verifyStick(stick.number(), maketest::demoPackage(), [&](const StickCheck& c) {
      ++count;
      if (!c.ok) failed.push_back(c.what + ": " + c.detail);
      if (filesMeanwhile && c.what.compare(0, 20, "boot partition file ") == 0)
        *filesMeanwhile +=
            runTool("find", {platform::detail::runDirectory(), "-path", "*job-*", "-type", "f"}).output;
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

// The table changed after the make, and the boot record copies with it as
// a careful hand would: the records agree with sector 0, but the table is
// not one a make lays, and verify says so in a check of its own.
TEST_F(StickVerifyTest, FindsATableChangedAfterTheMake) {
  const std::vector<maketest::Partition> made = maketest::readTable(img);
  ASSERT_EQ(made.size(), 2u);
  struct Case {
    const char* what;
    int record;
    uint32_t sectorCount;  // 0: as made
    uint8_t type;          // 0: as made
    const char* problem;
  };
  const Case cases[] = {
      {"data partition grown over the boot area", 0, static_cast<uint32_t>(made[0].size + 2048), 0,
       "partition table: partition 1 covers the boot area"},
      {"UEFI partition's type no longer hidden", 1, 0, 0x0C, "partition table: no partition is the UEFI partition"},
  };
  const std::vector<uint8_t> original = maketest::readSectors(img, 0, bootrecords::kRecordBytes / 512);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> records = original;
    uint8_t* r = records.data() + mbr::recordOffset(c.record);
    if (c.sectorCount != 0) le::put32(r + mbr::record::kSectorCount, c.sectorCount);
    if (c.type != 0) r[mbr::record::kType] = c.type;
    std::vector<uint8_t> tail(records.begin() + mbr::kTail, records.begin() + mbr::kTail + mbr::kTailBytes);
    bootrecords::buildRecordCopies(records.data(), tail.data());
    {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      f.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
    }
    const std::vector<std::string> failed = failedChecks();
    ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(failed);
    EXPECT_EQ(failed[0].compare(0, std::string(c.problem).size(), c.problem), 0) << failed[0];
  }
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

// A boot file on the stick that differs from the ISO's is named, whatever
// the difference, and the files after it in 7-Zip's stream still compare
// (the stream stays in step). Neither the ISO nor its files are unpacked
// into a file meanwhile.
TEST_F(StickVerifyTest, NamesTheBootFileThatDiffersMissesOrHasAnotherSize) {
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const std::string volume = img + "@@" + std::to_string(table[1].start * 512);
  struct Case {
    const char* file;
    const char* change;  // "byte", "missing", "size"
    std::string named;   // the failed check, or its start when the reason is the reader's
  };
  const Case cases[] = {
      {"efi/boot/bootx64.efi", "byte", "boot partition file efi/boot/bootx64.efi: differs at byte 700001"},
      {"efi/boot/grubx64.efi", "missing", "boot partition file efi/boot/grubx64.efi: "},
      {"boot/boot.sdi", "size",
       "boot partition file boot/boot.sdi: its size differs (145 bytes on the stick, 144 in the ISO)"},
  };
  std::vector<std::string> sevenZipIntoFolders;
  platform::setProgramRunListener([&](const platform::ProgramRun& run) {
    for (const std::string& a : run.args)
      if (a.compare(0, 2, "-o") == 0) sevenZipIntoFolders.push_back(run.program + " " + a);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = std::string("::/") + c.file;
    const std::string saved = dir.file("saved");
    ASSERT_EQ(runTool("mcopy", {"-n", "-o", "-i", volume, file, saved}).exitCode, 0);
    std::string bytes;
    {
      std::ifstream in(saved, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (std::string(c.change) == "missing") {
      ASSERT_EQ(runTool("mdel", {"-i", volume, file}).exitCode, 0);
    } else {
      std::string changed = bytes;
      if (std::string(c.change) == "byte")
        changed[700001] = static_cast<char>(changed[700001] ^ 0x20);
      else
        changed += '\n';
      std::ofstream(dir.file("changed"), std::ios::binary) << changed;
      ASSERT_EQ(runTool("mcopy", {"-o", "-i", volume, dir.file("changed"), file}).exitCode, 0);
    }

    std::string filesMeanwhile;
    const std::vector<std::string> failed = failedChecks(nullptr, &filesMeanwhile);
    ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(failed);
    EXPECT_EQ(failed[0].compare(0, c.named.size(), c.named), 0) << failed[0];
    EXPECT_EQ(filesMeanwhile, "");

    ASSERT_EQ(runTool("mcopy", {"-o", "-i", volume, saved, file}).exitCode, 0);
  }
  platform::setProgramRunListener(nullptr);
  EXPECT_TRUE(sevenZipIntoFolders.empty()) << ::testing::PrintToString(sevenZipIntoFolders);
  EXPECT_TRUE(failedChecks().empty());
}

// A file in pieces on the boot partition: each piece is read where the
// cluster chain puts it, not as one run from the file's first cluster.
TEST_F(StickVerifyTest, ReadsAFragmentedFileOnTheBootPartition) {
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const uint64_t start = table[1].start * 512;
  const std::string volume = img + "@@" + std::to_string(start);
  const std::string file = "::/efi/boot/bootx64.efi";
  const std::string saved = dir.file("bootx64.efi");
  ASSERT_EQ(runTool("mcopy", {"-n", "-i", volume, file, saved}).exitCode, 0);
  const std::string info = runTool("minfo", {"-i", volume}).output;
  const size_t at = info.find("cluster size: ");
  ASSERT_NE(at, std::string::npos) << info;
  const uint64_t clusterBytes = std::stoull(info.substr(at + 14)) * 512;
  std::ifstream in(saved, std::ios::binary | std::ios::ate);
  const uint64_t clusters = (static_cast<uint64_t>(in.tellg()) + clusterBytes - 1) / clusterBytes;
  ASSERT_GE(clusters, 2u);

  // Two one-cluster holes behind the data, and all but one cluster of the
  // file's old place taken by a plug; with the allocation hint at the
  // start, the file comes back as one cluster there, then the holes.
  for (const char* name : {"s1", "s2", "s3", "s4"}) {
    std::ofstream(dir.file(name), std::ios::binary) << std::string(clusterBytes, 'x');
    ASSERT_EQ(runTool("mcopy", {"-i", volume, dir.file(name), std::string("::/") + name}).exitCode, 0);
  }
  ASSERT_EQ(runTool("mdel", {"-i", volume, "::/s1", "::/s3", file}).exitCode, 0);
  std::fstream fsinfo(img, std::ios::in | std::ios::out | std::ios::binary);
  fsinfo.seekp(static_cast<std::streamoff>(start + 512 + 0x1EC));
  fsinfo.write("\x02\0\0\0", 4);
  fsinfo.close();
  std::ofstream(dir.file("plug"), std::ios::binary) << std::string((clusters - 1) * clusterBytes, 'p');
  ASSERT_EQ(runTool("mcopy", {"-i", volume, dir.file("plug"), "::/plug"}).exitCode, 0);
  ASSERT_EQ(runTool("mcopy", {"-i", volume, saved, file}).exitCode, 0);
  const std::string chain = runTool("mshowfat", {"-i", volume, file}).output;
  ASSERT_GE(std::count(chain.begin(), chain.end(), '<'), 3) << chain;

  EXPECT_TRUE(failedChecks().empty());
}

// A package in which 7-Zip comes on another archive before the ISO: the
// ISO is copied out for 7-Zip into the job's folder, which goes with the
// check, and the stick is found to hold the package all the same.
using StickVerifyPackageTest = maketest::StickTest;

TEST_F(StickVerifyPackageTest, ReadsTheIsoOfAPackageWhereAnotherArchiveComesFirst) {
  const std::string data = dir.file("data.bin");
  std::ofstream(data, std::ios::binary) << std::string(100000, 'z');
  const std::string zip = dir.file("first.zip");
  ASSERT_EQ(runTool("7z", {"a", "-bso0", "-bsp0", zip, data}).exitCode, 0);
  const std::string package = dir.file("ZQV");
  ASSERT_EQ(runTool(maketest::binDir() + "/vostrel-pack",
                    {"create", package, "--boot", "demo/core.img=" + maketest::demoPart("core.img"),
                     "first.zip=" + zip, "ravu.iso=" + maketest::demoPart("ravu.iso")})
                .exitCode,
            0);
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  testsupport::VirtualStick stick(img);
  ASSERT_GE(stick.number(), 0) << stick.error();
  BootStickMaker maker;
  maker.setArchivePath(package);
  maker.setStick(choiceOf(maketest::stickRecord(stick.number())));
  ASSERT_EQ(maketest::runJob(maker, true).result, JobState::Succeeded);

  std::vector<std::string> failed, streamedFrom;
  int bootFiles = 0;
  platform::setProgramRunListener([&](const platform::ProgramRun& run) {
    if (std::find(run.args.begin(), run.args.end(), "-so") != run.args.end()) streamedFrom.push_back(run.args.back());
  });
  EXPECT_TRUE(verifyStick(stick.number(), package, [&](const StickCheck& c) {
    if (!c.ok) failed.push_back(c.what + ": " + c.detail);
    if (c.what.compare(0, 20, "boot partition file ") == 0) ++bootFiles;
  }));
  platform::setProgramRunListener(nullptr);
  EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
  EXPECT_EQ(bootFiles, 5);  // boot.sdi, two EFI programs, grub.cfg, boot.wim
  ASSERT_EQ(streamedFrom.size(), 1u);
  EXPECT_NE(streamedFrom[0].find("-verify/ravu.iso"), std::string::npos) << streamedFrom[0];
  EXPECT_EQ(runTool("find", {platform::detail::runDirectory(), "-name", "job-*"}).output, "");
}

}  // namespace
