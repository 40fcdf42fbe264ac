// A stick made by vostrel-cli with the demo package boots under SeaBIOS
// (through our loader into the GRUB core image) and under OVMF (the EFI
// program on the hidden FAT32 partition).
#include <gtest/gtest.h>

#include "tests/make/make_test_support.h"

namespace {

TEST(MadeStickBoots, InBiosAndUefiFirmware) {
  testsupport::TempDir dir;
  const std::string img = dir.file("stick.img");
  maketest::PrivateTempDir tmp(dir.file("tmp"));
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));

  const testsupport::ToolResult made =
      testsupport::runTool(maketest::binDir() + "/vostrel-cli", {"make", "--stick-image", img, "--yes"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_NE(made.output.find("100% 完成\n制作完成\n"), std::string::npos) << made.output;

  std::string output;
  EXPECT_TRUE(maketest::bootInFirmware("bios", img, maketest::kBiosLine, &output)) << output;
  EXPECT_TRUE(maketest::bootInFirmware("uefi", img, maketest::kUefiLine, &output)) << output;
}

}  // namespace
