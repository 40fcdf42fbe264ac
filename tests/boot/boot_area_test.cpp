// writeBootArea and the file table on virtual sticks, read back from the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/bootcode/boot_area_image.h"
#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/sector_packing.h"
#include "tests/boot/boot_test_support.h"
#include "tests/support/test_support.h"

namespace {

using boottest::kMiB;
using boottest::PackMember;
using testsupport::TempDir;
using testsupport::VirtualStick;

// 64 MiB: data partition 1..41 MiB, room 41..48 MiB, boot partition 48..64 MiB.
constexpr uint64_t kDataEnd = 41 * kMiB;
// Bytes from the end of the data partition to the boot partition at sector 98304: 48 MiB less 41
// MiB.
constexpr uint64_t kRoom = 7 * kMiB;
// Sector 83968, the first one behind the data partition (2048 + 81920). The tests expect the first
// member of a fresh boot area to start here.
constexpr uint32_t kAllocStart = kDataEnd / 512;
const char kLayout[] =
    "label: dos\nlabel-id: 0x0badcafe\n"
    "start=2048, size=81920, type=7, bootable\nstart=98304, size=32768, type=1b\n";

// The term i >> 9 makes neighbouring sectors differ. Without it they would all be alike, since 512
// * 29 is a multiple of 256, and a swapped sector would go unnoticed. With seed 1, byte 0 is 1 and
// byte 512 is 2.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 9));
  return v;
}

// Gives each test its own partitioned image. The helpers attach it as a stick only for the length
// of one call; the checks read the image file itself afterwards.
class BootAreaTest : public ::testing::Test {
 protected:
  // The loader test also calls this by hand between its cases, so it has to work again on the same
  // path.
  void SetUp() override {
    img = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(img, 64 * kMiB));
    ASSERT_TRUE(testsupport::partitionImage(img, kLayout));
  }

  // Uses EXPECT because a gtest ASSERT can't stand in a function that returns a value. The path
  // comes back even when the write failed.
  std::string file(const std::string& name, const std::vector<uint8_t>& content) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(boottest::writeFile(path, content));
    return path;
  }

  // buildPackage answers with an empty string when all went well, so comparing with "" prints its
  // message on failure.
  std::string package(const std::string& name, const std::vector<PackMember>& members) {
    const std::string path = dir.file(name);
    EXPECT_EQ(boottest::buildPackage(path, members), "");
    return path;
  }

  // The makes write a fresh partition table (sector 0 wiped) right before the boot area.
  void rewriteLayout() {
    VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    DiskDrive d;
    ASSERT_TRUE(d.probe(stick.number(), true));
    // The entries are copied before the write and then written back as they were, so the
    // partitions stay the same.
    const std::vector<PartitionEntry> layout = d.copyEntries();
    ASSERT_TRUE(d.writeLayout(boottest::planOf(layout), true));
  }

  // False means the package didn't open or the drive refused the write. Trouble with attaching or
  // probing the stick is reported by its own EXPECT, so a test that wants a refusal can't pass on
  // it unnoticed. Both sizes are in bytes, and the defaults fit kLayout.
  bool writeBootArea(const std::string& pkg, uint64_t dataEnd = kDataEnd, uint64_t room = kRoom) {
    VirtualStick stick(img);
    EXPECT_GE(stick.number(), 0) << stick.error();
    DiskDrive d;
    EXPECT_TRUE(d.probe(stick.number(), true));
    PackageReader package;
    return package.open(pkg) && d.writeBootArea(package, boottest::planOf(d.copyEntries(), dataEnd, room));
  }

  TempDir dir;
  std::string img;
};

TEST_F(BootAreaTest, RecordCopiesDescribeThePartitionsFromTheirOwnSector) {
  // Both snapshots must come before writeBootArea, which replaces sector 0.
  const std::string before = boottest::sfdiskDump(img);
  const std::vector<uint8_t> mbr0 = boottest::readSectors(img, 0, 1);
  const std::string pkg = package("pkg", {{"a.bin", file("a", bytes(5000, 1))}});
  ASSERT_TRUE(writeBootArea(pkg));

  EXPECT_EQ(boottest::sfdiskDump(img), before);  // copy 0 carries the table unchanged
  const std::vector<uint8_t> copies = boottest::readSectors(img, 0, 64);
  for (uint32_t u = 0; u < 64; ++u) {
    SCOPED_TRACE("copy " + std::to_string(u));
    const uint8_t* c = &copies[u * 512];
    EXPECT_EQ(le::get16(c + mbr::boot::kCopyIndex), u);
    EXPECT_EQ(le::get16(c + mbr::boot::kBaseSector), 63);
    EXPECT_EQ(c[mbr::boot::kFlags], 0x3F);
    // The code in front of the copy index is the same in all 64 copies; the index and the
    // partition starts are what tell them apart.
    EXPECT_EQ(0, std::memcmp(c, bootcode::kBootAreaImage, mbr::boot::kCopyIndex));
    EXPECT_EQ(0, std::memcmp(c + mbr::boot::kMagic, "FBBF", 4));
    EXPECT_EQ(0, std::memcmp(c + mbr::kTail, &mbr0[mbr::kTail], 6));  // signature and its word
    // kLayout fills records 0 and 1 only. Shifting an empty record as well would turn its start of
    // 0 into 0xFFFFFFFB in copy 5.
    for (int r = 2; r < 4; ++r)  // empty records stay empty
      EXPECT_EQ(0, std::memcmp(c + mbr::recordOffset(r), &mbr0[mbr::recordOffset(r)], 16));
    EXPECT_EQ(c[510], 0x55);
    EXPECT_EQ(c[511], 0xAA);
  }
  // Copy 0 lies at sector 0, so nothing is shifted there and its whole tail, partition records
  // included, must match the old one.
  EXPECT_EQ(0, std::memcmp(&copies[mbr::kTail], &mbr0[mbr::kTail], mbr::kTailBytes));

  const uint8_t* copy5 = &copies[5 * 512];
  for (int r = 0; r < 2; ++r) {
    const uint8_t* was = &mbr0[mbr::recordOffset(r)];
    const uint8_t* now = copy5 + mbr::recordOffset(r);
    // Starts count from the copy's own sector: in copy 5, 2048 becomes 2043 and 98304 becomes
    // 98299. The sector count stays.
    const uint32_t start = le::get32(was + mbr::record::kStartLba) - 5;
    const uint32_t count = le::get32(was + mbr::record::kSectorCount);
    uint8_t chsStart[3], chsEnd[3];
    mbr::bootCopyChs(start, chsStart);
    // The end address names the last sector, not the one after it: 2043 + 81920 - 1 = 83962 for
    // the first partition.
    mbr::bootCopyChs(start + count - 1, chsEnd);
    EXPECT_EQ(le::get32(now + mbr::record::kStartLba), start);
    EXPECT_EQ(le::get32(now + mbr::record::kSectorCount), count);
    EXPECT_EQ(now[mbr::record::kType], was[mbr::record::kType]);
    EXPECT_EQ(now[mbr::record::kBootIndicator], was[mbr::record::kBootIndicator]);
    EXPECT_EQ(0, std::memcmp(now + mbr::record::kChsStart, chsStart, 3));
    EXPECT_EQ(0, std::memcmp(now + mbr::record::kChsEnd, chsEnd, 3));
  }

  // What a firmware that starts copy 5 sees: the disk from sector 5 on.
  testsupport::LoopGuard from5(img, 5 * 512, 0, true);
  ASSERT_TRUE(from5.ok());
  const std::string dump5 = boottest::sfdiskDump(from5.path());
  EXPECT_NE(dump5.find("start=        2043, size=       81920, type=7, bootable"), std::string::npos)
      << dump5;
  EXPECT_NE(dump5.find("start=       98299, size=       32768, type=1b"), std::string::npos) << dump5;
}

TEST_F(BootAreaTest, LaysTheLoaderTableAndMembersWhereTheLoaderLooks) {
  struct Case {
    const char* what;
    size_t nameLength;
    uint16_t tableInUse;
  };
  // Three names of 200 bytes take 600 bytes, more than one 512-byte sector holds, so the table
  // needs a second one.
  const Case cases[] = {{"short names", 6, 1}, {"a table of two sectors", 200, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh image for each case. On the old one the first case's members would be kept and the
    // table would hold more than three entries.
    SetUp();
    std::vector<PackMember> members;
    std::vector<std::vector<uint8_t>> contents;
    for (int i = 0; i < 3; ++i) {
      contents.push_back(bytes(700 + 3000 * i, static_cast<uint8_t>(i)));
      // Only the middle member is marked, so a flag put on the first or last entry by mistake
      // would show up.
      members.push_back({std::string(c.nameLength - 1, 'a' + i) + std::to_string(i),
                         file("m" + std::to_string(i), contents.back()), i == 1});
    }
    const std::string pkg = package("pkg", members);
    ASSERT_TRUE(writeBootArea(pkg));

    const std::vector<uint8_t> header = boottest::readFile(pkg);
    std::vector<uint8_t> loader = boottest::readSectors(img, bootcode::kLoaderSector, 4);
    // The numbers and the fields below are checked on the raw sectors, because unpackSectors
    // rewrites the buffer in place.
    ASSERT_TRUE(packing::sectorNumbersMatch(loader.data(), 4, bootcode::kLoaderSector));
    EXPECT_EQ(le::get16(&loader[bootcode::loader::kTableInUse]), c.tableInUse);
    EXPECT_EQ(0, std::memcmp(&loader[bootcode::loader::kTableSectors], &header[8], 8));  // D, P, E
    packing::unpackSectors(loader.data(), 4);
    // The image begins with the 512-byte boot record, so the loader's code is compared from behind
    // it.
    EXPECT_EQ(0, std::memcmp(&loader[16], bootcode::kBootAreaImage + 512 + 16, 1648 - 16));

    const std::vector<boottest::TableEntry> table = boottest::readFileTable(img);
    ASSERT_EQ(table.size(), 3u);
    // Members lie back to back, each rounded up to whole sectors. Sizes 700, 3700 and 6700 take 2,
    // 8 and 14 sectors, so they start at 83968, 83970 and 83978.
    uint32_t next = kAllocStart;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(table[i].name, members[i].name);
      EXPECT_EQ(table[i].flags, i == 1 ? 0x02 : 0x00);
      EXPECT_EQ(table[i].firstSector, next);
      std::vector<uint8_t> data = boottest::readSectors(img, table[i].firstSector,
                                                        (table[i].size + 511) / 512);
      data.resize(table[i].size);
      EXPECT_EQ(data, contents[i]);
      next += (table[i].size + 511) / 512;
    }
  }
}

TEST_F(BootAreaTest, RefusesBadInputBeforeWritingAnything) {
  const std::string good = package("good", {{"a.bin", file("a", bytes(5000, 1))}});
  std::vector<uint8_t> older = boottest::readFile(good);
  older[5] = 5;  // version 1.5
  const std::string oldPkg = file("old", older);
  std::vector<uint8_t> notPkg = older;
  std::memcpy(notPkg.data(), "ZBAR", 4);
  const std::string notPkgPath = file("notpkg", notPkg);
  std::vector<uint8_t> hugeDirectory = boottest::readFile(good);
  // The first partition starts at sector 2048, so this is one sector too many: 1980 would end at
  // 2047.
  le::put16(&hugeDirectory[8], 1981);  // a file table from sector 68 up to sector 2048
  const std::string hugeDirectoryPath = file("hugedir", hugeDirectory);
  std::vector<uint8_t> sevenMiB = boottest::readFile(good);
  le::put32(&sevenMiB[12], 7 * 2048);  // E: the whole gap up to the boot partition and more
  const std::string sevenMiBPath = file("sevenmib", sevenMiB);

  struct Case {
    const char* what;
    std::string package;
    uint64_t dataEnd, room;
  };
  // The last case claims 41 to 49 MiB as room, so the 7 MiB of E don't exceed the room given; the
  // boot partition at 48 MiB is what stands in the way.
  const Case cases[] = {
      {"version 1.5", oldPkg, kDataEnd, kRoom},
      {"no FBAR magic", notPkgPath, kDataEnd, kRoom},
      {"missing package", dir.file("missing"), kDataEnd, kRoom},
      {"room smaller than the area", good, kDataEnd, 64 * 512},
      {"data partition ending inside the boot area's head", good, 60 * 512, kRoom},
      {"file table reaching the first partition", hugeDirectoryPath, kDataEnd, kRoom},
      {"room reaching over the boot partition", sevenMiBPath, kDataEnd, kRoom + kMiB},
  };
  // Everything the writer could reach: the head of the disk and the room.
  auto watched = [&] {
    std::vector<uint8_t> v = boottest::readSectors(img, 0, 2048);
    const std::vector<uint8_t> room = boottest::readSectors(img, kAllocStart, kRoom / 512);
    v.insert(v.end(), room.begin(), room.end());
    return v;
  };
  // Taken once, before the first case, so a write by any case shows in its own check.
  const std::vector<uint8_t> before = watched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(writeBootArea(c.package, c.dataEnd, c.room));
    // A plain comparison, since EXPECT_EQ would try to print two vectors of 8 MiB.
    EXPECT_TRUE(watched() == before);
  }
}

// A sound-looking table, numbered like ours, whose boot entry points into the
// data partition.
std::vector<uint8_t> plantedTable() {
  std::vector<uint8_t> t(512, 0);
  const char name[] = "evil.bin";
  // The length byte is 14 plus the name's 8 characters, 22. The fixed fields fill bytes 0 to 13
  // and the name starts at 14.
  t[0] = sizeof name - 1 + 14;
  t[1] = 0x02;
  le::put32(&t[2], 4096);
  le::put32(&t[6], 300 * 1024);
  std::memcpy(&t[14], name, sizeof name);
  // Packs 24 bytes: the 14 fixed ones, the name with its null, and one zero byte that ends the
  // table.
  packing::packSectors(t.data(), 1, sizeof name + 15, bootcode::kTableSector);
  return t;
}

TEST_F(BootAreaTest, StartsFromAnEmptyTableWhenTheDiskHoldsNoSoundOne) {
  const std::vector<uint8_t> data = bytes(300 * 1024, 9);
  // Fills the 600 sectors the planted entry points to; they must come through both makes
  // unchanged.
  ASSERT_TRUE(boottest::writeSectors(img, 4096, data));
  const std::string pkg = package("pkg", {{"core.img", file("core", bytes(40000, 3)), true}});

  // The order matters: false needs a disk without our boot records, and that pass leaves them
  // behind.
  for (bool heldBefore : {false, true}) {
    SCOPED_TRACE(heldBefore ? "garbage table behind our boot records" : "disk never made");
    if (heldBefore) {
      ASSERT_TRUE(writeBootArea(package("old", {{"old.bin", file("old", bytes(1000, 5))}})));
      ASSERT_TRUE(boottest::writeSectors(img, bootcode::kTableSector, bytes(512, 0x5A)));
    } else {
      ASSERT_TRUE(boottest::writeSectors(img, bootcode::kTableSector, plantedTable()));
    }
    ASSERT_TRUE(writeBootArea(pkg));
    const std::vector<boottest::TableEntry> table = boottest::readFileTable(img);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].name, "core.img");
    EXPECT_EQ(table[0].firstSector, kAllocStart);
    EXPECT_EQ(boottest::readSectors(img, 4096, 600), data);
  }
}

TEST_F(BootAreaTest, RemakeKeepsOtherMembersAndDropsWhatTheDataPartitionCovers) {
  const std::vector<uint8_t> a = bytes(20000, 1), b1 = bytes(3000, 2), b2 = bytes(9000, 3),
                             c = bytes(600, 4);
  ASSERT_TRUE(writeBootArea(package("p1", {{"a.bin", file("a", a)}, {"b.bin", file("b1", b1)}})));
  // Wipes sector 0 as a real remake does; the file table must still be found, or a.bin would be
  // lost.
  rewriteLayout();
  ASSERT_TRUE(writeBootArea(package("p2", {{"b.bin", file("b2", b2)}, {"c.bin", file("c", c)}})));

  std::vector<boottest::TableEntry> table = boottest::readFileTable(img);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "a.bin");  // kept where it was
  EXPECT_EQ(table[0].firstSector, kAllocStart);
  EXPECT_EQ(table[1].name, "b.bin");  // replaced, from its old place on
  EXPECT_EQ(table[1].size, b2.size());
  // a.bin's 20000 bytes take 40 sectors. The new b.bin grows from 6 to 18, so c.bin follows at 40
  // + 18 = 58.
  EXPECT_EQ(table[1].firstSector, kAllocStart + 40);
  EXPECT_EQ(table[2].name, "c.bin");
  EXPECT_EQ(table[2].firstSector, kAllocStart + 40 + 18);

  // The data partition now reaches over a and b: they are someone else's
  // sectors, so the table forgets them and the new member takes their place.
  const uint64_t grown = kDataEnd + 50 * 512;
  ASSERT_TRUE(writeBootArea(package("p3", {{"d.bin", file("d", c)}}), grown, kRoom));
  table = boottest::readFileTable(img);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "d.bin");
  // The two sectors of d.bin fit between the new end at 50 and c.bin, which stays at 58.
  EXPECT_EQ(table[0].firstSector, kAllocStart + 50);
  EXPECT_EQ(table[1].name, "c.bin");
  EXPECT_EQ(table[1].firstSector, kAllocStart + 58);
}

}  // namespace
