// listUsbDevices records, the entry text, and vostrel-cli list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <regex>

#include "disk/device_text.h"
#include "disk/usb_device_record.h"
#include "platform/disk_handle.h"
#include "platform/disk_handover.h"
#include "platform/error.h"
#include "platform/identity_text.h"
#include "platform/system.h"
#include "platform/linux/disks/disk_registry.h"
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

// Who a stick is: the maker and model it was presented as, the loop device
// that shows its image (the one losetup names), the image and the exact size.
TEST(ListUsbDevices, RecordsSayWhoTheStickIs) {
  Image img(48 * kMiB, "cruzer.img"), other(16 * kMiB, "plain.img");
  VirtualStick stick(img.path, platform::StickIdentity{"SanDisk ", "Cruzer Blade    \n"});
  VirtualStick plain(other.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  ASSERT_GE(plain.number(), 0) << plain.error();
  UsbDeviceRecord r;
  ASSERT_TRUE(recordOf(stick.number(), r));
  EXPECT_EQ(r.vendor, "SanDisk");
  EXPECT_EQ(r.model, "Cruzer Blade");
  EXPECT_EQ(r.sizeBytes, 48 * kMiB);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(img.path.c_str(), real));
  EXPECT_EQ(r.imagePath, real);
  const std::vector<std::string> loops = testsupport::loopDevicesBackedUnder(img.dir.path());
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(r.devicePath, loops[0]);

  ASSERT_TRUE(recordOf(plain.number(), r));
  EXPECT_EQ(r.vendor, "Vostrel");
  EXPECT_EQ(r.model, "Virtual Stick");
}

// What a real stick says through sysfs: SCSI inquiry fields padded with
// blanks, a card's name, bytes that are no text, or nothing at all.
TEST(ListUsbDevices, MakerAndModelFromSysfs) {
  struct Case {
    const char* what;
    const char* vendorFile;  // nullptr: no such file
    const char* modelFile;
    const char* nameFile;
    const char* vendor;
    const char* model;
  };
  const Case cases[] = {
      {"USB stick", "SanDisk \n", "Cruzer Blade    \n", nullptr, "SanDisk", "Cruzer Blade"},
      {"card reader slot", "Generic-\n", "SD/MMC          \n", nullptr, "Generic-", "SD/MMC"},
      {"MMC card", nullptr, nullptr, "SD16G\n", "", "SD16G"},
      {"no identity", nullptr, nullptr, nullptr, "", ""},
      {"bytes that are no text", "Ven\x01\xE4" "dor\n", "  Mo  del\t\n", nullptr, "Ven??dor", "Mo del"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir sys;
    ASSERT_EQ(mkdir(sys.file("device").c_str(), 0755), 0);
    auto put = [&](const char* name, const char* text) {
      if (text) std::ofstream(sys.file(std::string("device/") + name)) << text;
    };
    put("vendor", c.vendorFile);
    put("model", c.modelFile);
    put("name", c.nameFile);
    std::string vendor = "old", model = "old";
    platform::detail::readSysfsIdentity(sys.path(), vendor, model);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(model, c.model);
  }
  EXPECT_EQ(platform::identityText(std::string(200, 'x')).size(), platform::kMaxIdentityText);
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
  UsbDeviceRecord locked = record('E', 1, "DATA", 14.65);
  locked.writeProtected = 1;
  EXPECT_EQ(stickEntryText(locked, false), "(hd1) DATA (14.65GB) [写保护]");
}

// The listing a user picks the stick from: the number for --disk, the
// device, maker and model, size and what is on the stick; the same as JSON.
TEST(VostrelCliList, ShowsWhoEachStickIsAndWhatItHolds) {
  Image made(1024 * kMiB, "made.img"), blank(512 * kMiB, "blank.img");
  made.partition("label: dos\nstart=2048, type=7\n");
  made.format(2048, 2097152 - 2048, FileSystem::Ntfs, "DATA");
  const std::vector<std::string> sticks = {"--stick-image", made.path,   "--stick-image", blank.path,
                                           "--stick-maker", "SanDisk",   "--stick-model", "Cruzer Blade"};
  std::vector<std::string> args = {"list"};
  args.insert(args.end(), sticks.begin(), sticks.end());
  testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Disk 0 is the system disk; a fresh process numbers the sticks after it.
  const std::regex table(
      "DISK +DEVICE +MAKER, MODEL +SIZE +ON IT\n"
      "1 +/dev/loop[0-9]+ +SanDisk Cruzer Blade +1\\.00 GiB +普通U盘，NTFS \"DATA\"，可无损制作\n"
      "2 +/dev/loop[0-9]+ +SanDisk Cruzer Blade +0\\.50 GiB +普通U盘，没有在用的文件系统（RAW）\n"
      "磁盘 1 是映像文件 .*/made\\.img\n"
      "磁盘 2 是映像文件 .*/blank\\.img\n"
      "制作：.*\n");
  EXPECT_TRUE(std::regex_match(r.output, table)) << r.output;

  args.insert(args.begin() + 1, "--json");
  r = testsupport::runTool(VOSTREL_CLI, args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(made.path.c_str(), real));
  EXPECT_TRUE(std::regex_search(
      r.output, std::regex("\\{\"disk\": 1, \"device\": \"/dev/loop[0-9]+\", \"image\": \"" +
                           std::string(real) +
                           "\", \"vendor\": \"SanDisk\", \"model\": \"Cruzer Blade\", \"sizeBytes\": "
                           "1073741824, \"size\": \"1.00 GiB\", \"letter\": null, \"label\": \"DATA\", "
                           "\"fileSystem\": \"NTFS\", \"made\": false, \"packageFormat\": null, "
                           "\"losslessPossible\": true, ")))
      << r.output;
  EXPECT_EQ(r.output.compare(0, 13, "{\"sticks\": [\n"), 0) << r.output;

  // The letters the layer gives volumes for its own use are no name the
  // user knows the stick by: none is shown, in any run, on any disk number.
  const testsupport::ToolResult again = testsupport::runTool(
      VOSTREL_CLI, {"list", "--json", "--stick-image", blank.path, "--stick-image", made.path});
  EXPECT_NE(again.output.find("\"letter\": null, \"label\": \"DATA\""), std::string::npos)
      << r.output << again.output;
  EXPECT_EQ(again.output.find("\"letter\": \""), std::string::npos) << again.output;

  r = testsupport::runTool(VOSTREL_CLI, {"list"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "请插入用来制作的U盘！\n");
  r = testsupport::runTool(VOSTREL_CLI, {"list", "--json"});
  EXPECT_EQ(r.output, "{\"sticks\": []}\n");

  r = testsupport::runTool(VOSTREL_CLI, {"list", "--stick-image", made.dir.file("missing.img")});
  EXPECT_EQ(r.exitCode, 66);
  EXPECT_NE(r.output.find("missing.img"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("DISK"), std::string::npos);

  disktest::expectNothingLeft(made.dir.path());
}

// A stick this program made: the job's log names the stick and the package
// and reads clean (the marker looked for before it is written is an answer,
// not a failed program), and the listing shows the stick as ours with the
// package format the log names, in the table and in JSON.
TEST(VostrelCliList, AMadeStickIsOursAndItsLogReadsClean) {
  Image img(2048 * kMiB, "made.img");
  testsupport::ScopedEnvironment env;
  testsupport::TempDir data;
  env.set("XDG_DATA_HOME", data.path());
  const std::vector<std::string> stick = {"--stick-image", img.path, "--stick-maker", "Kingston", "--stick-model",
                                          "DataTraveler"};
  std::vector<std::string> args = {"make", "--yes", "--package", TEST_PACKAGE};
  args.insert(args.end(), stick.begin(), stick.end());
  testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The job's one log in the user's data folder.
  std::vector<std::filesystem::path> logs;
  for (const auto& e : std::filesystem::directory_iterator(data.file("vostrel"))) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream logFile(logs[0]);
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(img.path.c_str(), real));
  EXPECT_TRUE(std::regex_search(log, std::regex("\nstick: disk 1, /dev/loop[0-9]+, image " + std::string(real) +
                                                ", Kingston DataTraveler, 2\\.00 GiB\n")))
      << log;
  std::smatch format;
  ASSERT_TRUE(std::regex_search(log, format, std::regex("\npackage: " TEST_PACKAGE ", format ([0-9]+\\.[0-9]+), ")))
      << log;
  // The marker looked for before it is written: the answer, and mtools' own
  // message on a line of its own (not run on behind its geometry warning).
  EXPECT_TRUE(std::regex_search(log, std::regex("mattrib -i \\S+ ::/UPverify\\.txt\n +not found on the volume, "
                                                "as expected before it is written[^\n]*\n"
                                                "( +\\| [^\n]*\n)* +\\| (/\\S+/)?mattrib: File \"::/UPverify\\.txt\" "
                                                "not found\n")))
      << log;
  EXPECT_FALSE(std::regex_search(log, std::regex("exit code [1-9]"))) << log;
  // mtools' warning about the geometry of every block device is no news.
  EXPECT_EQ(log.find("Could not get geometry"), std::string::npos) << log;
  EXPECT_NE(log.find("ended without failure"), std::string::npos) << log;

  args = {"list"};
  args.insert(args.end(), stick.begin(), stick.end());
  r = testsupport::runTool(VOSTREL_CLI, args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("\n1 +/dev/loop[0-9]+ +Kingston DataTraveler +2\\.00 GiB +"
                                                     "已由 Vostrel 制作，安装包格式 " +
                                                     format[1].str() + "\n")))
      << r.output;
  args.insert(args.begin() + 1, "--json");
  r = testsupport::runTool(VOSTREL_CLI, args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("\"made\": true, \"packageFormat\": \"" + format[1].str() + "\""), std::string::npos)
      << r.output;
  // No letter the system does not show.
  EXPECT_NE(r.output.find(platform::systemHasDriveLetters() ? "\"letter\": \"" : "\"letter\": null"),
            std::string::npos)
      << r.output;
  disktest::expectNothingLeft(img.dir.path());
}

// --disk takes the device path "list" shows: it names the same stick, the one
// a job then works on; a device that is no stick is refused before anything
// is written.
TEST(VostrelCliDisk, DevicePathNamesTheStickOrIsRefused) {
  Image img(512 * kMiB, "stick.img"), other(64 * kMiB, "other.img");
  img.partition("label: dos\nstart=2048, type=c\n");
  img.format(2048, 1048576 - 2048, FileSystem::Fat32, "STICK");
  other.partition("label: dos\nstart=2048, type=c\n");
  other.format(2048, 131072 - 2048, FileSystem::Fat32, "OTHERS");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  const std::vector<std::string> loops = testsupport::loopDevicesBackedUnder(img.dir.path());
  ASSERT_EQ(loops.size(), 1u);
  const std::string device = loops[0];
  std::string error;
  EXPECT_EQ(platform::diskNumberOfDevice(device), stick.number()) << platform::lastError();

  // The child process sees the stick this process attached, by its number.
  testsupport::ScopedEnvironment env;
  env.set(platform::kDiskNumbersVariable, platform::detail::diskNumbersForChild());
  testsupport::TempDir data;
  env.set("XDG_DATA_HOME", data.path());
  testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, {"list", "--json"});
  EXPECT_NE(r.output.find("{\"disk\": " + std::to_string(stick.number()) + ", \"device\": \"" + device + "\""),
            std::string::npos)
      << r.output;
  // A make by device path, stopped by its missing package before it writes:
  // its log names the stick by number and device.
  const std::vector<uint8_t> before = disktest::readBytes(img.path, 0, 2 * kMiB);
  r = testsupport::runTool(VOSTREL_CLI,
                           {"make", "--disk", device, "--package", img.dir.file("none"), "--yes"});
  EXPECT_EQ(r.exitCode, 21) << r.output;
  const std::string mark = "vostrel-cli: 日志：";
  const size_t at = r.output.find(mark);
  ASSERT_NE(at, std::string::npos) << r.output;
  std::ifstream logFile(r.output.substr(at + mark.size(), r.output.find('\n', at) - at - mark.size()));
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("\nstick: disk " + std::to_string(stick.number()) + ", " + device + ", image "),
            std::string::npos)
      << log;
  EXPECT_EQ(disktest::readBytes(img.path, 0, 2 * kMiB), before);

  // Other devices: another program's loop device, a partition window, a
  // file, nothing at all, the system disk. Each is refused and stays as it was.
  auto others = std::make_unique<testsupport::LoopGuard>(other.path);
  ASSERT_TRUE(others->ok());
  const std::vector<uint8_t> othersBefore = disktest::readBytes(other.path, 0, 2 * kMiB);
  struct Refusal {
    std::string device;
    const char* says;
  };
  const Refusal refusals[] = {
      {others->path(), "is not a disk the program looks at"},
      {other.path, "is not a disk device"},
      {img.dir.file("nothing"), "No such file or directory"},
      {"/dev/vda", "（磁盘 0） 不是可移动U盘，未做任何改动"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.device);
    if (c.device == "/dev/vda" && access(c.device.c_str(), F_OK) != 0) continue;
    r = testsupport::runTool(VOSTREL_CLI, {"reset", "--disk", c.device, "--yes"});
    EXPECT_EQ(r.exitCode, 66) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  EXPECT_EQ(disktest::readBytes(other.path, 0, 2 * kMiB), othersBefore);
  others.reset();
  disktest::expectNothingLeft(other.dir.path());
}

// Help and the version need no stick and no rights, and name every command;
// a mistake is answered with the usage and exit status 2. The manual page
// names every option the help gives.
TEST(VostrelCliHelp, EveryCommandAndOptionIsNamed) {
  const std::vector<std::string> commands = {"list", "make", "reset", "verify", "help"};
  const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"help"}};
  for (const auto& ask : asks) {
    const testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, ask);
    EXPECT_EQ(r.exitCode, 0) << ask[0] << "\n" << r.output;
    for (const std::string& c : commands)
      EXPECT_NE(r.output.find("vostrel-cli " + c + " "), std::string::npos) << ask[0] << ": " << c;
  }
  std::ifstream manFile(VOSTREL_SOURCE_DIR "/packaging/vostrel-cli.1");
  const std::string man((std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(man.empty());
  auto manText = [](std::string s) {  // how an option stands in the page: "\-\-disk"
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  const std::regex option("(?:^|[ \\[(|,])(--?[a-z][a-z-]*)");
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    for (const std::vector<std::string>& ask :
         {std::vector<std::string>{c, "--help"}, {"help", c}, {c, "-h"}}) {
      const testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, ask);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      const std::string usage = "用法：vostrel-cli " + c + " ";
      EXPECT_EQ(r.output.compare(0, usage.size(), usage), 0) << r.output;
      for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), option); it != std::sregex_iterator();
           ++it)
        EXPECT_NE(man.find(manText((*it)[1])), std::string::npos) << (*it)[1] << " is not in the manual page";
    }
    EXPECT_NE(man.find(".B " + c), std::string::npos) << "no section for " << c;
  }

  testsupport::ToolResult r = testsupport::runTool(VOSTREL_CLI, {"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(std::regex_search(r.output, std::regex("^vostrel-cli [0-9]+\\.[0-9]+\\.[0-9]+ ")))
      << r.output;
  EXPECT_NE(r.output.find("安装包格式 1.6"), std::string::npos) << r.output;

  const std::vector<std::vector<std::string>> mistakes = {
      {}, {"frobnicate"}, {"help", "frobnicate"}, {"make", "--bogus"}, {"list", "--disk", "1"}, {"verify"}};
  for (const auto& m : mistakes) {
    r = testsupport::runTool(VOSTREL_CLI, m);
    EXPECT_EQ(r.exitCode, 64) << r.output;
    EXPECT_NE(r.output.find("用法："), std::string::npos) << r.output;
  }
  // Repeated, an option that is given once is a usage error too.
  r = testsupport::runTool(VOSTREL_CLI, {"list", "--json", "--json"});
  EXPECT_EQ(r.exitCode, 64) << r.output;
  // The switches only tests use are not in this program: each is refused as
  // an unknown word, before or after the command, and neither the usage nor
  // the help names one.
  const std::vector<std::string> testOnly = {"--windows-xp", "--test-crash", "--test-fault", "--test-real-disk"};
  const std::vector<std::vector<std::string>> testSwitches = {{"--test-fault", "no-shrink-safeguard", "list"},
                                                              {"list", "--test-fault", "no-shrink-safeguard"},
                                                              {"--test-crash", "table-written:1", "list"},
                                                              {"--test-real-disk", "list"},
                                                              {"--windows-xp", "list"},
                                                              {"list", "--windows-xp"}};
  for (const auto& m : testSwitches) {
    r = testsupport::runTool(VOSTREL_CLI, m);
    EXPECT_EQ(r.exitCode, 64) << m[0] << " " << m[1] << "\n" << r.output;
  }
  for (const std::vector<std::string>& ask : {std::vector<std::string>{}, {"--help"}, {"make", "--help"}}) {
    r = testsupport::runTool(VOSTREL_CLI, ask);
    for (const std::string& s : testOnly) EXPECT_EQ(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  }
  // Every line of the help fits 80 columns, a wide character taking two.
  for (const std::vector<std::string>& ask : {std::vector<std::string>{"help"}, {"make", "--help"},
                                              {"list", "--help"}, {"reset", "--help"}, {"verify", "--help"}}) {
    r = testsupport::runTool(VOSTREL_CLI, ask);
    size_t start = 0;
    while (start < r.output.size()) {
      const size_t end = std::min(r.output.find('\n', start), r.output.size());
      int columns = 0;
      for (size_t i = start; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(r.output[i]);
        if (c < 0x80) ++columns;
        else if (c >= 0xC0) columns += 2;
      }
      EXPECT_LE(columns, 80) << ask[0] << ": " << r.output.substr(start, end - start);
      start = end + 1;
    }
  }
}
