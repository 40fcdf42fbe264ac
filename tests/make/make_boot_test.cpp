// A stick made by vostrel-cli with the test package boots under SeaBIOS
// (through our loader into the GRUB core image), under OVMF (the EFI
// program on the hidden FAT32 partition) and under OVMF with Secure Boot
// enforced, which starts that program only because it is signed.
#include <gtest/gtest.h>

#include "tests/make/make_test_support.h"

namespace {

// Each test boots a 2 GiB shop stick made with the test package by vostrel-cli.
class MadeStickBoots : public maketest::StickTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
    const testsupport::ToolResult made =
        testsupport::runTool(maketest::binDir() + "/vostrel-cli",
                             {"make", "--package", maketest::demoPackage(), "--stick-image", img, "--yes"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_NE(made.output.find("100% 完成\n制作完成\n"), std::string::npos) << made.output;
  }
};

TEST_F(MadeStickBoots, InBiosAndUefiFirmware) {
  std::string output;
  EXPECT_TRUE(maketest::bootInFirmware("bios", img, maketest::kBiosLine, &output)) << output;
  EXPECT_TRUE(maketest::bootInFirmware("uefi", img, maketest::kUefiLine, &output)) << output;
}

// Under Secure Boot the made stick reaches its line; with the unsigned build
// of the same GRUB config as its EFI program the same firmware refuses it, so
// the first boot is owed to the signatures, not to a lax firmware.
TEST_F(MadeStickBoots, UnderSecureBootOnlyWithSignedPrograms) {
  std::string output;
  EXPECT_TRUE(maketest::bootInFirmware("uefi-secure", img, maketest::kUefiLine, &output)) << output;

  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  ASSERT_EQ(table[1].type, 0x1Bu);
  const std::string efiVolume = img + "@@" + std::to_string(table[1].start * 512);
  const testsupport::ToolResult swapped = testsupport::runTool(
      "mcopy", {"-o", "-i", efiVolume, maketest::demoPart("unsigned-bootx64.efi"), "::/efi/boot/bootx64.efi"});
  ASSERT_EQ(swapped.exitCode, 0) << swapped.output;

  const std::string serial = dir.file("refused.log");
  EXPECT_TRUE(maketest::bootInFirmware("uefi-secure", img, maketest::kSecureBootRefusal, &output, serial))
      << output;
  EXPECT_EQ(maketest::readText(serial).find(maketest::kUefiLine), std::string::npos)
      << maketest::readText(serial);
}

}  // namespace
