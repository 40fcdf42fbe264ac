// writeLayout on virtual sticks, checked with sfdisk and the raw sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk_drive.h"
#include "formats/mbr_format.h"
#include "tests/boot/boot_test_support.h"
#include "tests/support/test_support.h"

namespace {

using boottest::kMiB;
using testsupport::TempDir;
using testsupport::VirtualStick;

// Takes MiB and stores bytes. The number 0 is used below for the extended partition, which holds
// others and is not counted among the numbered ones.
PartitionEntry entry(int number, uint64_t startMiB, uint64_t sizeMiB, uint8_t type,
                     uint8_t active = 0) {
  PartitionEntry e;
  e.partitionNumber = number;
  e.startOffset = static_cast<int64_t>(startMiB * kMiB);
  e.length = static_cast<int64_t>(sizeMiB * kMiB);
  e.type = type;
  e.active = active;
  return e;
}

// n is the number sfdisk gives the partition, which differs from PartitionEntry's own number once
// there is an extended partition. Start and size are given in MiB and printed in sectors, 2048 to
// the MiB.
std::string dumpLine(const std::string& img, int n, uint64_t startMiB, uint64_t sizeMiB,
                     const char* type, bool bootable = false) {
  char line[160];
  std::snprintf(line, sizeof line, "%s%d : start=%12llu, size=%12llu, type=%s%s", img.c_str(), n,
                static_cast<unsigned long long>(startMiB * 2048),
                static_cast<unsigned long long>(sizeMiB * 2048), type,
                bootable ? ", bootable" : "");
  return line;
}

// Writes each list of entries and expects sfdisk to list the same partitions and no others, in
// order.
TEST(WriteLayout, SfdiskSeesExactlyTheDesiredEntries) {
  struct Case {
    const char* what;
    std::vector<PartitionEntry> entries;
    // A function and not a ready list, because each line begins with the image's path, which is
    // known only once the case has its TempDir. The lambdas capture nothing, so they convert to
    // this plain pointer.
    std::vector<std::string> (*expected)(const std::string& img);
  };
  const Case cases[] = {
      {"one entry", {entry(1, 1, 40, 0x07, 1)},
       [](const std::string& img) { return std::vector<std::string>{dumpLine(img, 1, 1, 40, "7", true)}; }},
      {"data and boot partition", {entry(1, 1, 40, 0x07), entry(2, 48, 16, 0x1B)},
       [](const std::string& img) {
         return std::vector<std::string>{dumpLine(img, 1, 1, 40, "7"), dumpLine(img, 2, 48, 16, "1b")};
       }},
      {"five entries: two tables",
       {entry(1, 1, 8, 0x07), entry(2, 9, 8, 0x07), entry(3, 17, 8, 0x0C), entry(0, 25, 32, 0x0F),
        entry(4, 26, 8, 0x07)},
       [](const std::string& img) {
         // The extended partition takes the fourth primary record and is listed as 4, so the
         // logical one inside it becomes 5 although its entry says 4. It starts at 26 MiB, one MiB
         // into the container at 25, which leaves space for the second table in front of it.
         return std::vector<std::string>{dumpLine(img, 1, 1, 8, "7"), dumpLine(img, 2, 9, 8, "7"),
                                         dumpLine(img, 3, 17, 8, "c"), dumpLine(img, 4, 25, 32, "f"),
                                         dumpLine(img, 5, 26, 8, "7")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string img = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
    {
      VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();
      DiskDrive d;
      ASSERT_TRUE(d.probe(stick.number(), true));
      ASSERT_TRUE(d.writeLayout(boottest::planOf(c.entries), true));
      // The container counts as an entry too: the last case expects 5, not 4.
      EXPECT_EQ(d.partitionCount(), static_cast<int>(c.entries.size()));
      EXPECT_EQ(d.model().entries.size(), c.entries.size());
    }
    const std::string dump = boottest::sfdiskDump(img);
    EXPECT_EQ(boottest::partitionLines(dump), c.expected(img)) << dump;
    // Looks at the raw bytes, since sfdisk's list shows used partitions and would not tell of
    // stray bytes in an unused record.
    if (c.entries.size() == 1) {  // the other three primary records are empty
      std::vector<uint8_t> mbr = boottest::readSectors(img, 0, 1);
      for (size_t i = mbr::recordOffset(1); i < mbr::kBootSignature; ++i) ASSERT_EQ(mbr[i], 0) << i;
    }
  }
}

// A disk that already has an MBR keeps its signature. A blank or GPT disk gets the one the
// DiskDrive object held before it probed anything.
TEST(WriteLayout, SignatureIsTheDisksOwnOrTheOneDrawnAtInitialisation) {
  struct Case {
    const char* what;
    const char* before;  // sfdisk script, "" for a blank disk
    bool keepsOwn;
  };
  const Case cases[] = {
      {"blank disk", "", false},
      {"GPT disk", "label: gpt\nstart=2048, size=20480\n", false},
      {"MBR disk", "label: dos\nlabel-id: 0x12345678\nstart=2048, size=20480, type=7\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string img = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
    // An empty script leaves the image all zeros, which is the blank disk.
    if (*c.before) {
      ASSERT_TRUE(testsupport::partitionImage(img, c.before));
    }
    uint32_t drawn = 0;
    {
      VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();
      DiskDrive d;
      // Read before probe(), while the object still holds the value it was created with; for the
      // first two cases this is what sfdisk must report in the end.
      drawn = d.model().mbrSignature;
      ASSERT_TRUE(d.probe(stick.number(), true));
      const PartitionEntry e = entry(1, 1, 40, 0x07);
      ASSERT_TRUE(d.writeLayout(boottest::planOf({e}), true));
    }
    char expected[40];
    // Padded to eight digits as sfdisk prints it, so a drawn value with leading zeros matches as
    // well: 0x1234 becomes 0x00001234. The line break makes the search cover the whole id.
    std::snprintf(expected, sizeof expected, "label-id: 0x%08x\n", c.keepsOwn ? 0x12345678u : drawn);
    const std::string dump = boottest::sfdiskDump(img);
    EXPECT_NE(dump.find("label: dos\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(expected), std::string::npos) << dump;
  }
}

// Writes the layout the disk already has, once with wiping and once without, and expects the edges
// of both partitions to keep their bytes.
TEST(WriteLayout, LeavesTheDataInsidePartitionsUntouched) {
  for (bool wipe : {true, false}) {
    SCOPED_TRACE(wipe ? "wipe" : "no wipe");
    TempDir dir;
    const std::string img = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
    ASSERT_TRUE(testsupport::partitionImage(
        img, "label: dos\nstart=2048, size=81920, type=7\nstart=98304, size=32768, type=1b\n"));
    std::vector<uint8_t> pattern(kMiB);
    // Any 256 bytes in a row hold each byte value once, because 131 is odd, so a region that was
    // zeroed or filled cannot pass as the pattern.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 131 + 7);
    // The last MiB of a partition starts at its start plus size minus 2048: 2048 + 81920 - 2048 is
    // 81920, and 98304 + 32768 - 2048 is 129024. The latter ends at sector 131072, the very end of
    // the 64 MiB disk.
    const uint64_t regions[] = {2048, 81920, 98304, 129024};  // first and last MiB of each
    for (uint64_t s : regions) ASSERT_TRUE(boottest::writeSectors(img, s, pattern));
    {
      VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();
      DiskDrive d;
      ASSERT_TRUE(d.probe(stick.number(), true));
      // The same places as in the script above, in MiB: sector 98304 is 48 MiB and 32768 sectors
      // are 16.
      const PartitionEntry layout[] = {entry(1, 1, 40, 0x07), entry(2, 48, 16, 0x1B)};
      ASSERT_TRUE(d.writeLayout(boottest::planOf({layout[0], layout[1]}), wipe));
    }
    for (uint64_t s : regions) EXPECT_EQ(boottest::readSectors(img, s, 2048), pattern) << "sector " << s;
  }
}

// Wiping is asked for here, so the refusal has to come before the wipe as well as before the new
// table; sector 0 must stay byte for byte the same.
TEST(WriteLayout, RefusesWhatAnMbrCannotHoldBeforeTouchingTheDisk) {
  TempDir dir;
  const std::string img = dir.file("stick.img");
  ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
  ASSERT_TRUE(testsupport::partitionImage(img, "label: dos\nstart=2048, size=20480, type=7\n"));
  const std::vector<uint8_t> before = boottest::readSectors(img, 0, 1);
  {
    VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    DiskDrive d;
    ASSERT_TRUE(d.probe(stick.number(), true));
    // 3 TiB are 6442450944 sectors, more than the 4294967295 that the 32-bit size field of an MBR
    // record can hold.
    const PartitionEntry tooLong = entry(1, 1, 3 * 1024 * 1024, 0x07);  // 3 TiB
    EXPECT_FALSE(d.writeLayout(boottest::planOf({tooLong}), true));
  }
  EXPECT_EQ(boottest::readSectors(img, 0, 1), before);
}

}  // namespace
