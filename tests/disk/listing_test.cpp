// listUsbDevices records, the entry text, and vostrel-cli list.
#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/device_text.h"
#include "disk/usb_device_record.h"
#include "tests/disk/disk_test_util.h"

using disktest::Image;
using disktest::kMiB;
using testsupport::FileSystem;
using testsupport::VirtualStick;

namespace {

bool recordOf(int diskNumber, UsbDeviceRecord& out) {
  UsbDeviceRecord table[10];
  int n = listUsbDevices(table, 10);
  for (int i = 0; i < n; ++i)
    if (table[i].diskNumber == diskNumber) {
      out = table[i];
      return true;
    }
  return false;
}

}  // namespace

TEST(ListUsbDevices, RecordsOfVirtualSticks) {
  enum class Fs { None, Ntfs, Fat32, Exfat };
  struct Case {
    const char* name;
    const char* partitionType;  // nullptr: no partition table at all
    uint64_t startSector;
    Fs fs;
    bool letter;
    const char* fileSystem;
    const char* label;
    int lossless;
  };
  const Case cases[] = {
      {"unpartitioned", nullptr, 0, Fs::None, false, "RAW", "", 0},
      {"partition Windows does not mount", "83", 2048, Fs::None, false, "RAW", "", 0},
      {"hidden NTFS partition", "17", 2048, Fs::Ntfs, false, "RAW", "", 0},
      {"NTFS at 63 sectors", "7", 63, Fs::Ntfs, true, "NTFS", "DATA", 0},
      {"NTFS at 1 MiB", "7", 2048, Fs::Ntfs, true, "NTFS", "DATA", 1},
      {"NTFS at 10 MiB", "7", 20480, Fs::Ntfs, true, "NTFS", "DATA", 1},
      {"NTFS at 10 MiB + 512", "7", 20481, Fs::Ntfs, true, "NTFS", "DATA", 0},
      {"FAT32 at 1 MiB", "c", 2048, Fs::Fat32, true, "FAT32", "DATA", 0},
      {"exFAT at 1 MiB", "7", 2048, Fs::Exfat, true, "exFAT", "DATA", 0},
      // Windows mounts a volume on an unformatted NTFS-type partition too; it
      // keeps a letter (the format tool needs one) but has no file system.
      {"NTFS type without a file system", "7", 2048, Fs::None, true, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint64_t kSectors = 131072;  // 64 MiB
    Image img(kSectors * 512);
    if (c.partitionType) {
      img.partition("label: dos\nstart=" + std::to_string(c.startSector) + ", type=" +
                    c.partitionType + "\n");
      uint64_t sectors = kSectors - c.startSector;
      if (c.fs == Fs::Ntfs) img.format(c.startSector, sectors, FileSystem::Ntfs, "DATA");
      if (c.fs == Fs::Fat32) img.format(c.startSector, sectors, FileSystem::Fat32, "DATA");
      if (c.fs == Fs::Exfat) img.format(c.startSector, sectors, FileSystem::Exfat, "DATA");
    }
    VirtualStick stick(img.path);
    ASSERT_GE(stick.number(), 0) << stick.error();
    UsbDeviceRecord r;
    ASSERT_TRUE(recordOf(stick.number(), r));
    if (c.letter)
      EXPECT_TRUE(r.letter >= 'D' && r.letter <= 'Z') << r.letter;
    else
      EXPECT_EQ(r.letter, '?');
    EXPECT_EQ(r.fileSystem, c.fileSystem);
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.losslessOk, c.lossless);
    EXPECT_DOUBLE_EQ(r.sizeGb, 0.0625);
    // Listing mounts nothing and attaches nothing beyond the stick itself.
    EXPECT_EQ(testsupport::loopDevicesBackedUnder(img.dir.path()).size(), 1u);
    EXPECT_TRUE(testsupport::mountsUnder(platform::detail::runDirectoryOf(getpid())).empty());
  }
}

TEST(ListUsbDevices, SkipsEmptyReadersAndStopsWhenTheTableIsFull) {
  Image empty(0, "empty.img");  // a card reader without a card: size 0
  Image a(16 * kMiB, "a.img"), b(16 * kMiB, "b.img");
  VirtualStick reader(empty.path), sa(a.path), sb(b.path);
  ASSERT_GE(reader.number(), 0) << reader.error();
  ASSERT_GE(sb.number(), 0) << sb.error();

  UsbDeviceRecord table[10];
  int n = listUsbDevices(table, 10);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(table[0].diskNumber, sa.number());
  EXPECT_EQ(table[1].diskNumber, sb.number());

  UsbDeviceRecord one[1];
  EXPECT_EQ(listUsbDevices(one, 1), 1);
  EXPECT_EQ(one[0].diskNumber, sa.number());

  uint32_t mask = 0;
  EXPECT_GE(presentDriveMask(&mask), 3);
  EXPECT_TRUE(mask & (1u << sa.number()));
}

TEST(StickEntryText, FormatsOfTheWindow) {
  auto record = [](char letter, int disk, const char* label, double gb) {
    UsbDeviceRecord r;
    r.letter = letter;
    r.diskNumber = disk;
    r.label = label;
    r.sizeGb = gb;
    return r;
  };
  EXPECT_EQ(stickEntryText(record('E', 1, "", 14.65)), "E:\\(hd1) 可移动磁盘 (14.65GB)");
  EXPECT_EQ(stickEntryText(record('E', 1, "DATA", 14.65)), "E:\\(hd1) DATA (14.65GB)");
  EXPECT_EQ(stickEntryText(record('F', 2, "", 7.5)), "F:\\(hd2) 可移动磁盘 (7.50GB)");
  EXPECT_EQ(stickEntryText(record('?', 12, "", 7.4549)), "?:\\(hd12) 可移动磁盘 (7.45GB)");
  EXPECT_EQ(stickEntryText(record('G', 3, "%1", 0.004)), "G:\\(hd3) %1 (0.00GB)");
  // Where the letter means nothing to the user it is left out.
  EXPECT_EQ(stickEntryText(record('E', 1, "DATA", 14.65), false), "(hd1) DATA (14.65GB)");
}

TEST(VostrelCliList, PrintsOneLinePerStick) {
  Image made(1024 * kMiB, "made.img"), blank(512 * kMiB, "blank.img");
  made.partition("label: dos\nstart=2048, type=7\n");
  made.format(2048, 2097152 - 2048, FileSystem::Ntfs, "DATA");

  testsupport::ToolResult r =
      testsupport::runTool(VOSTREL_CLI, {"list", "--stick-image", made.path, "--stick-image", blank.path});
  EXPECT_EQ(r.exitCode, 0);
  // Disk 0 is the system disk; a fresh process numbers the sticks after it.
  // The letter is the one this volume gets in every run.
  ASSERT_GE(r.output.size(), 3u);
  EXPECT_TRUE(r.output[0] >= 'D' && r.output[0] <= 'Z') << r.output;
  EXPECT_EQ(r.output.substr(1),
            ":\\(hd1) DATA (1.00GB)\tlossless\n"
            "?:\\(hd2) 可移动磁盘 (0.50GB)\tstandard\n");

  // In another run, attached second and so on another disk number, it
  // keeps its letter.
  const testsupport::ToolResult again = testsupport::runTool(
      VOSTREL_CLI, {"list", "--stick-image", blank.path, "--stick-image", made.path});
  EXPECT_NE(again.output.find(r.output.substr(0, 2) + "\\(hd2) DATA (1.00GB)"), std::string::npos)
      << r.output << again.output;

  r = testsupport::runTool(VOSTREL_CLI, {"list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "请插入用来制作的U盘！\n");

  r = testsupport::runTool(VOSTREL_CLI, {"list", "--stick-image", made.dir.file("missing.img")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.output.find("missing.img"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("(hd"), std::string::npos);

  disktest::expectNothingLeft(made.dir.path());
}
