// Sticks laid out by writeLayout and writeBootArea, booted by SeaBIOS in QEMU
// as USB storage: the loader must start the boot member.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "formats/le_bytes.h"
#include "platform/error.h"
#include "tests/boot/boot_test_support.h"
#include "tests/support/test_support.h"

namespace {

using boottest::kGiB;
using boottest::kMiB;
using boottest::PackMember;
using boottest::partitionEntry;
using testsupport::TempDir;
using testsupport::VirtualStick;

// Boots disk images in an emulated PC and looks for a line that only the expected code prints.
// Each test creates its member files, packs them, has makeStick turn a sparse image into a stick,
// and hands the awaited line to expectBoot. The two steps share img, which makeStick sets, so it
// must run before a boot or a look at the file table. The virtual stick and the drive object live
// only inside makeStick and are destroyed before QEMU gets the image.
class BootQemuTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir.file(name); }

  std::string package(const std::vector<PackMember>& members) {
    const std::string pkg = path("ZQV");
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(boottest::buildPackage(pkg, members), "");
    return pkg;
  }

  // A stick of `size` bytes: the data partition up to dataEnd, the room, and
  // a 16 MiB boot partition behind it; then the boot area.
  void makeStick(uint64_t size, uint64_t dataEnd, uint64_t room, const std::string& pkg,
                 bool dataPartition = true) {
    img = path("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(img, size));
    VirtualStick stick(img);
    ASSERT_GE(stick.number(), 0) << stick.error();
    DiskDrive d;
    ASSERT_TRUE(d.probe(stick.number(), true));
    std::vector<PartitionEntry> layout;
    // dataEnd must lie above 1 MiB here, since the unsigned subtraction would wrap otherwise. A
    // test with a lower dataEnd, such as 69 * 512, passes dataPartition = false, and the boot
    // partition then becomes number 1 instead of 2.
    if (dataPartition) layout.push_back(partitionEntry(1, kMiB, dataEnd - kMiB, 0x07));
    layout.push_back(partitionEntry(static_cast<int>(layout.size()) + 1, dataEnd + room, 16 * kMiB, 0x1B));
    ASSERT_TRUE(d.writeLayout(boottest::planOf(layout), true));
    PackageReader package;
    ASSERT_TRUE(package.open(pkg)) << platform::lastError();
    // The same partitions as in writeLayout, now with the range [dataEnd, dataEnd + room) that the
    // boot area may use.
    ASSERT_TRUE(d.writeBootArea(package, boottest::planOf(layout, dataEnd, room)));
  }

  void expectBoot(const std::string& line, uint64_t offset = 0) {
    const boottest::BootResult r = boottest::bootInQemu(img, line, offset);
    EXPECT_TRUE(r.seen) << "offset " << offset << "\n" << r.output;
  }

  TempDir dir;
  std::string img;
};

TEST_F(BootQemuTest, StartsABootMemberBeyondCHSReachFromCopy0AndCopy5) {
  constexpr uint32_t kMemberSize = 300 * 1024;
  ASSERT_TRUE(boottest::writePatternMember(path("member.bin"), kMemberSize));
  std::ofstream(path("readme.txt")) << std::string(8000, 'r');
  // The boot member stands second, so a loader that just took the first entry would fail this
  // test.
  const std::string pkg = package({{"readme.txt", path("readme.txt"), false, true},
                                   {"boot/member.bin", path("member.bin"), true, true}});
  const uint64_t dataEnd = 9 * kGiB + kMiB;
  makeStick(16 * kGiB, dataEnd, 755 * kMiB, pkg);

  const std::vector<boottest::TableEntry> table = boottest::readFileTable(img);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].name, "boot/member.bin");
  EXPECT_GT(uint64_t{table[1].firstSector} * 512, 8 * kGiB);
  // 1024 * 255 * 63 is 16450560 sectors, a little under 8 GiB. The room starts at 9 GiB + 1 MiB,
  // sector 18876416, so a member placed in it lies beyond both limits.
  EXPECT_GT(table[1].firstSector, 1024u * 255 * 63);  // past the last CHS address

  expectBoot(boottest::intactLine(kMemberSize));
  expectBoot(boottest::intactLine(kMemberSize), 5 * 512);  // the firmware starts copy 5
}

TEST_F(BootQemuTest, StartsAGrubCoreImage) {
  // Both halves are needed: the tool can be present without the i386-pc modules that the image is
  // built from.
  if (testsupport::runTool("grub-mkimage", {"--version"}).exitCode != 0 ||
      !std::ifstream("/usr/lib/grub/i386-pc/kernel.img"))
    GTEST_SKIP() << "grub-pc-bin is not installed";
  const char kLine[] = "VOSTREL GRUB CORE IMAGE STARTED";
  std::ofstream(path("embed.cfg")) << "serial --unit=0 --speed=115200\n"
                                      "terminal_output serial\n"
                                      "echo \""
                                   << kLine << "\"\nreboot\n";
  const testsupport::ToolResult mk = testsupport::runTool(
      "grub-mkimage", {"-O", "i386-pc", "-o", path("core.img"), "-c", path("embed.cfg"), "-p",
                       "/boot/grub", "serial", "terminal", "echo", "reboot"});
  ASSERT_EQ(mk.exitCode, 0) << mk.output;
  makeStick(2 * kGiB, kGiB + kMiB, 64 * kMiB,
            package({{"boot/grub/core.img", path("core.img"), true, true}}));
  expectBoot(kLine);
}

TEST_F(BootQemuTest, UnpacksABootMemberFromThePrimaryArea) {
  // No data partition in front: the member goes right behind the one-sector
  // file table, below P, 510 bytes a sector.
  constexpr uint32_t kMemberSize = 100 * 1024;
  constexpr uint32_t kBehindTable = 68 + 1;
  ASSERT_TRUE(boottest::writePatternMember(path("member.bin"), kMemberSize));
  // The extended flag stays false, which leaves the primary area open to this member.
  const std::string pkg = package({{"member.bin", path("member.bin"), true}});
  makeStick(64 * kMiB, kBehindTable * 512, 16 * kMiB, pkg, false);
  const std::vector<boottest::TableEntry> table = boottest::readFileTable(img);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].firstSector, kBehindTable);
  const std::vector<uint8_t> header = boottest::readSectors(pkg, 0, 1);
  // The division rounds up: 102400 bytes at 510 a sector take 201 sectors, so from sector 69 the
  // member ends before sector 270. The + 1 lets that end equal the header's value.
  ASSERT_LT(table[0].firstSector + (kMemberSize + 509) / 510, le::get16(&header[10]) + 1u)
      << "the member must lie in the primary area";
  expectBoot(boottest::intactLine(kMemberSize));
}

TEST_F(BootQemuTest, SaysSoWhenNoMemberIsMarkedForBoot) {
  std::ofstream(path("readme.txt")) << "not bootable";
  makeStick(64 * kMiB, 32 * kMiB, 16 * kMiB, package({{"readme.txt", path("readme.txt")}}));
  // Here the loader's own message is the awaited line, so the boot counts as passed although no
  // member starts.
  expectBoot("Vostrel loader: no boot member in the file table; this stick cannot start.");
}

}  // namespace
