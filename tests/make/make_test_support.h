#pragma once
// Helpers of the make tests: sticks as they come from a shop, jobs followed
// poll by poll, and what independent tools (sfdisk, mtools, fsck.fat, blkid,
// ntfs-3g, QEMU) see on a stick image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disk/usb_device_record.h"
#include "maker/boot_stick_maker.h"
#include "tests/support/test_support.h"

namespace maketest {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

// The serial lines of the demo package's two boot programs.
constexpr char kBiosLine[] = "Vostrel demo: BIOS boot member reached";
constexpr char kUefiLine[] = "Vostrel demo: UEFI boot program reached";
// What OVMF prints when Secure Boot refuses to start an EFI program.
constexpr char kSecureBootRefusal[] = "Access Denied";

std::string binDir();              // where the programs, ZQV and the icons lie
std::string demoPackage();         // the small test package, <build>/demo-package/ZQV
// core.img, ravu.iso, iso/... and unsigned-bootx64.efi of the demo package
std::string demoPart(const std::string& name);

// A sparse image of `bytes` with one FAT32 partition from 1 MiB to the end,
// labelled STICK: a stick as it comes from the shop.
bool makeShopStick(const std::string& path, uint64_t bytes);

// Makes use the test's own temporary folder (see testsupport::PrivateTempDir).
using testsupport::PrivateTempDir;

// What a make test stands on: a folder of its own, removed after it, the
// temporary folder its makes use in there, and the path of its stick image.
class StickTest : public ::testing::Test {
 public:
  testsupport::TempDir dir;
  PrivateTempDir tmp{dir.file("tmp")};
  std::string img = dir.file("stick.img");
};

// The window's record of that disk; diskNumber -1 when it is not listed.
UsbDeviceRecord stickRecord(int diskNumber);

struct JobTrace {
  JobState result = JobState::Running;  // the ending poll's
  int code = 0;                    // its result code
  std::string reason;              // its reason, for a failed job
  platform::FailureKind kind = platform::FailureKind::Unknown;  // the report's, once ended
  std::vector<int> percents;       // every percent the worker published, in order
  std::vector<std::string> texts;  // every step text it published, in order (repeats once)
  std::vector<int> polled;         // the distinct percents the polls saw (0 left out)
  // True when the polls saw the published percents in their order, none other.
  bool polledInOrder() const;
};
// Starts a standard make (make = true) or a reset on the maker's target and
// polls it until it ended, more often than the window does. The worker's
// publications are recorded as they happen (a short step can fall between
// two polls). The job has decorated the volume by the time a poll sees its end.
JobTrace runJob(BootStickMaker& maker, bool make);

// Points the user's data folder (where job logs go) into a folder of the
// test's own while it lives, for this process and the programs it starts.
class DataHome {
 public:
  explicit DataHome(const std::string& dir);

 private:
  testsupport::ScopedEnvironment environment_;
};

// The fake programs of test_support.h, as the make tests name them.
using testsupport::FailingSevenZip;
using testsupport::FakeTools;
using testsupport::kFailingSevenZipWords;

// The reason a job log ends with: everything after its last "reason:" line;
// empty when it has none.
std::string logReason(const std::string& log);

struct Partition {
  uint64_t start = 0;  // sectors
  uint64_t size = 0;   // sectors
  unsigned type = 0;
};
// A digest of every byte the image file holds, its holes and size included:
// equal digests mean nothing was written to the stick.
std::string imageDigest(const std::string& imagePath);

// sfdisk's reading of the image's MBR.
std::vector<Partition> readTable(const std::string& imagePath);

// The region copied out to a file of its own (sparse), for fsck.fat and mtools.
bool copyRegion(const std::string& imagePath, uint64_t startSector, uint64_t sectors,
                const std::string& out);

// Attribute bits of a file on an ntfs-3g mount (FILE_ATTRIBUTE_*), 0 when unreadable.
uint32_t ntfsAttributes(const std::string& path);

// The data volume of `bytes` at `offset` of the image as a make or a reset
// leaves it: NTFS labelled "VostrelU盘" (blkid) and decorated (ntfs-3g
// mounted at the empty folder mountDir): autorun.inf, the icons and GHO's
// Desktop.ini with their contents, system, hidden and read-only; GHO itself
// system only. Call through ASSERT_NO_FATAL_FAILURE.
void expectDecoratedVolume(const std::string& imagePath, uint64_t offset, uint64_t bytes,
                           const std::string& mountDir);

std::string readText(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);

// qemu_boot.sh with "bios", "uefi" or "uefi-secure"; true when the line
// appeared. With a serialLog path the serial output is kept there.
bool bootInFirmware(const std::string& firmware, const std::string& imagePath,
                    const std::string& expect, std::string* output,
                    const std::string& serialLog = std::string());

// The boot area's file table, as the loader reads it (logical layout of the
// boot area: table behind the four loader sectors, 510 bytes a sector).
struct TableEntry {
  uint32_t firstSector = 0;
  uint32_t size = 0;
  std::string name;
};
std::vector<TableEntry> readFileTable(const std::string& imagePath);
// `count` sectors of the image from `sector` (fewer when it ends first).
std::vector<uint8_t> readSectors(const std::string& imagePath, uint64_t sector, uint64_t count);

}  // namespace maketest
