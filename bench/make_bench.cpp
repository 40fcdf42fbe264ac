// A standard make of an 8 GiB virtual stick with a package holding a 512 MiB
// ravu.iso and 240 MiB of other members, step by step, against a floor
// measured in the same run: dd (bs=4M, oflag=direct, then one sync) writing as
// many bytes as the make must put on the stick, plus 7-Zip extracting the same
// files of the same ISO, bare into a folder and with mcopy onto FAT32 after it
// (this machine has no kernel FAT driver to extract onto). Once with virtual
// sticks as they are, once in real-disk mode (write-through and flushes reach
// the image's disk); each time the made stick is verified against dd reading
// the bytes verify checks (the boot area's members and the boot partition's
// files). Then formatFat32 against mkfs.fat -F 32 on the same 400 MiB
// partition.
//
// The other members are 240 MiB rather than 256: a make lays every member,
// ravu.iso included, into the 755 MiB boot area, and 512 + 256 MiB does not fit.
//
// usage: bench_make [WORK_DIR]      (needs root, loop devices, xorriso, 7z)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "disk/disk_drive.h"
#include "disk/fat32_format.h"
#include "disk/usb_device_record.h"
#include "maker/boot_stick_maker.h"
#include "disk/layout_constants.h"
#include "maker/stick_verify.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/system.h"
#include "platform/virtual_stick.h"
#include "tests/support/test_support.h"

namespace {

using bench::Clock;
using bench::median;
using bench::since;
using bench::writeRandom;
using testsupport::runTool;

bool fail(const std::string& what) {
  std::fprintf(stderr, "bench_make: %s\n", what.c_str());
  return false;
}

uint64_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

struct Inputs {
  std::string package;
  std::string iso;
  uint64_t memberBytes = 0;     // laid into the boot area
  uint64_t extractedBytes = 0;  // unpacked onto the UEFI partition
};

// The ISO: a 300 MiB boot.wim, a 3 MiB boot.sdi and the demo EFI program
// (what 7-Zip unpacks), padded with a file it leaves alone up to 512 MiB.
bool buildInputs(const std::string& dir, const std::string& binDir, Inputs& in) {
  const std::string tree = dir + "/iso";
  for (const char* d : {"/iso", "/iso/efi", "/iso/efi/boot", "/iso/boot", "/iso/sources", "/iso/support"})
    if (runTool("mkdir", {"-p", dir + d}).exitCode != 0) return fail("mkdir");
  const std::string efi = std::string(DEMO_PACKAGE_WORK) + "/iso/efi/boot/bootx64.efi";
  if (runTool("cp", {efi, tree + "/efi/boot/bootx64.efi"}).exitCode != 0)
    return fail("no demo EFI program at " + efi);
  if (!writeRandom(tree + "/sources/boot.wim", 300 * kMiB, 1) ||
      !writeRandom(tree + "/boot/boot.sdi", 3 * kMiB, 2))
    return fail("writing the ISO's files");
  const uint64_t unpacked = fileSize(tree + "/sources/boot.wim") + fileSize(tree + "/boot/boot.sdi") +
                            fileSize(tree + "/efi/boot/bootx64.efi");
  // xorriso adds about 1 MiB of its own.
  if (!writeRandom(tree + "/support/filler.bin", 512 * kMiB - unpacked - kMiB, 3))
    return fail("writing the filler");
  in.iso = dir + "/ravu.iso";
  testsupport::ToolResult r =
      runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "RAVU", "-J", "-R", "-o", in.iso, tree});
  if (r.exitCode != 0) return fail("xorriso: " + r.output);
  in.extractedBytes = unpacked;

  const std::string other1 = dir + "/tools.bin", other2 = dir + "/drivers.bin";
  if (!writeRandom(other1, 176 * kMiB, 4) || !writeRandom(other2, 64 * kMiB, 5))
    return fail("writing the other members");
  in.package = dir + "/ZQV";
  const std::string core = std::string(DEMO_PACKAGE_WORK) + "/core.img";
  r = runTool(binDir + "/vostrel-pack",
              {"create", in.package, "--boot", "demo/core.img=" + core, "ravu.iso=" + in.iso,
               "tools.bin=" + other1, "drivers.bin=" + other2});
  if (r.exitCode != 0) return fail("vostrel-pack: " + r.output);
  in.memberBytes = fileSize(core) + fileSize(in.iso) + fileSize(other1) + fileSize(other2);
  return true;
}

bool makeShopStick(const std::string& img, uint64_t bytes) {
  if (!testsupport::makeSparseImage(img, bytes)) return fail("image");
  if (!testsupport::partitionImage(img, "label: dos\nstart=2048, type=c\n")) return fail("sfdisk");
  if (!testsupport::formatRegion(img, kMiB, bytes - kMiB, testsupport::FileSystem::Fat32, "STICK"))
    return fail("mkfs.fat");
  return true;
}

struct StepTimes {
  std::vector<std::pair<int, double>> firstSeen;  // percent, seconds since the start
  double total = 0;
  // What the job slept in the fixed waits it still has (platform::fixedWaitMs):
  // the 500 ms looks for a late partition or letter, and on Windows the
  // system's pauses after a table write and after the format tool.
  platform::FixedWaits waits;
  bool ok = false;
};

StepTimes timeMake(const std::string& img, const std::string& package) {
  StepTimes t;
  testsupport::VirtualStick stick(img);
  if (stick.number() < 0) {
    fail("virtual stick: " + stick.error());
    return t;
  }
  UsbDeviceRecord sticks[10];
  const int n = listUsbDevices(sticks, 10);
  StickChoice chosen;
  for (int i = 0; i < n; ++i)
    if (sticks[i].diskNumber == stick.number()) chosen = choiceOf(sticks[i]);
  BootStickMaker maker;
  maker.setArchivePath(package);
  maker.setStick(chosen);
  const platform::FixedWaits waitsBefore = platform::fixedWaitsSoFar();
  const Clock::time_point start = Clock::now();
  if (maker.startMake(true) != StartResult::Started) {
    fail("startMake refused");
    return t;
  }
  int last = -1;
  for (;;) {
    int percent = 0, code = 0;
    // A percent counts from when the poll that saw it began.
    const double polledAt = since(start);
    const JobState state = maker.poll(&percent, nullptr, &code);
    if (percent != last) {
      t.firstSeen.emplace_back(percent, polledAt);
      last = percent;
    }
    if (state != JobState::Running) {
      t.total = since(start);
      const platform::FixedWaits waitsAfter = platform::fixedWaitsSoFar();
      t.waits.count = waitsAfter.count - waitsBefore.count;
      t.waits.microseconds = waitsAfter.microseconds - waitsBefore.microseconds;
      t.ok = state == JobState::Succeeded;
      if (!t.ok) fail("the make failed with code " + std::to_string(code));
      return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

double timeDd(const std::string& img, uint64_t bytes) {
  testsupport::LoopGuard loop(img);
  if (!loop.ok()) return -1;
  const Clock::time_point start = Clock::now();
  const testsupport::ToolResult r =
      runTool("dd", {"if=/dev/zero", "of=" + loop.path(), "bs=4M",
                     "count=" + std::to_string((bytes + 4 * kMiB - 1) / (4 * kMiB)), "oflag=direct",
                     "status=none"});
  runTool("sync", {loop.path()});
  const double t = since(start);
  return r.exitCode == 0 ? t : -1;
}

double timeSevenZip(const std::string& iso, const std::string& target) {
  const Clock::time_point start = Clock::now();
  const testsupport::ToolResult r =
      runTool("7z", {"x", "-o" + target, "-y", "-i!boot/boot.sdi", "-i!efi/*", "-i!sources/*", iso});
  const double t = since(start);
  return r.exitCode == 0 ? t : -1;
}

// The same files copied from the folder 7-Zip filled onto a FAT32 file
// system of the boot partition's size, as the make's route must copy them
// without a kernel FAT driver: mcopy -s into an image made by mkfs.fat, then
// one sync of the image.
double timeCopyOntoFat32(const std::string& from, const std::string& img) {
  if (!testsupport::makeSparseImage(img, kUefiPartitionSize) ||
      runTool("mkfs.fat", {"-F", "32", img}).exitCode != 0) {
    fail("FAT32 image for the floor");
    return -1;
  }
  std::vector<std::string> args{"-i", img, "-s", "-D", "o"};
  for (const char* d : {"/boot", "/efi", "/sources"}) args.push_back(from + d);
  args.push_back("::/");
  const Clock::time_point start = Clock::now();
  const testsupport::ToolResult r = runTool("mcopy", args);
  runTool("sync", {img});
  const double t = since(start);
  if (r.exitCode != 0) fail("mcopy: " + r.output);
  return r.exitCode == 0 ? t : -1;
}

// formatFat32 through the disk handle against mkfs.fat -F 32 through an
// offset loop device, both on partition 1 (400 MiB at 1 MiB) of one image.
void compareFat32(const std::string& dir) {
  const std::string img = dir + "/fat32.img";
  constexpr uint64_t kStart = 2048, kSectors = 819200;
  if (!testsupport::makeSparseImage(img, 512 * kMiB) ||
      !testsupport::partitionImage(img, "label: dos\nstart=2048, size=819200, type=b\n")) {
    fail("fat32 image");
    return;
  }
  std::vector<double> ours, theirs;
  for (int round = 0; round < 7; ++round) {
    {
      testsupport::VirtualStick stick(img);
      platform::DiskHandle disk = platform::DiskHandle::open(stick.number(), platform::DiskAccess::All);
      const Clock::time_point start = Clock::now();
      const bool ok = disk.isOpen() && Fat32Formatter::formatFat32(disk, kStart, kSectors);
      disk.close();  // the writes are on the device once the handle is closed
      if (!ok) {
        fail("formatFat32: " + platform::lastError());
        return;
      }
      ours.push_back(since(start));
    }
    {
      testsupport::LoopGuard loop(img, kStart * 512, kSectors * 512);
      const Clock::time_point start = Clock::now();
      const testsupport::ToolResult r =
          runTool("mkfs.fat", {"-F", "32", "-h", std::to_string(kStart), loop.path()});
      if (r.exitCode != 0) {
        fail("mkfs.fat: " + r.output);
        return;
      }
      theirs.push_back(since(start));
    }
  }
  std::printf("\nFAT32 format of a 400 MiB partition (median of 7)\n");
  std::printf("  formatFat32          %8.4f s  (buffered writes, no flush)\n", median(ours));
  std::printf("  mkfs.fat -F 32       %8.4f s  (ends with fsync)\n", median(theirs));
  std::printf("  ratio                %8.2f\n", median(ours) / median(theirs));
}

double timeVerify(int diskNumber, const std::string& package, bool* ok) {
  const Clock::time_point start = Clock::now();
  *ok = verifyStick(diskNumber, package, [](const StickCheck& c) {
    if (!c.ok) std::fprintf(stderr, "bench_make: verify: %s: %s\n", c.what.c_str(), c.detail.c_str());
  });
  return since(start);
}

// Where the made stick's boot partition (its second) starts, in bytes; 0
// when sfdisk shows no second partition.
uint64_t bootPartitionStart(const std::string& img) {
  const std::string dump = runTool("sfdisk", {"--dump", img}).output;
  size_t at = 0;
  for (int partition = 0; partition < 2; ++partition) {
    at = dump.find("start=", at);
    if (at == std::string::npos) return 0;
    at += 6;
  }
  return std::strtoull(dump.c_str() + at, nullptr, 10) * 512;
}

double timeDdRead(const std::string& img, uint64_t offset, uint64_t bytes) {
  testsupport::LoopGuard loop(img, offset, bytes, true);
  if (!loop.ok()) return -1;
  const Clock::time_point start = Clock::now();
  const testsupport::ToolResult r =
      runTool("dd", {"if=" + loop.path(), "of=/dev/null", "bs=4M", "iflag=direct", "status=none"});
  const double t = since(start);
  return r.exitCode == 0 ? t : -1;
}

bool benchOneMode(const std::string& dir, const std::string& img, const Inputs& in, bool realDisk) {
  platform::setVirtualSticksAsRealDisks(realDisk);
  const char* mode = realDisk ? "real-disk mode" : "virtual mode";
  const StepTimes make = timeMake(img, in.package);
  if (!make.ok) return false;

  static const std::map<int, const char*> kSteps = {
      {0, "start"}, {3, "probe, open package"}, {10, "boot partition table"},
      {20, "FAT32 format, marker"}, {30, "extract ravu.iso to temp"}, {50, "7-Zip onto the boot partition"},
      {70, "final table, NTFS format"}, {95, "boot area"}, {100, "done, decoration"}};
  std::printf("\nstandard make of an 8 GiB stick, %s, per step\n", mode);
  double bootArea = 0;
  for (size_t i = 0; i < make.firstSeen.size(); ++i) {
    const double end = i + 1 < make.firstSeen.size() ? make.firstSeen[i + 1].second : make.total;
    const auto it = kSteps.find(make.firstSeen[i].first);
    if (make.firstSeen[i].first == 95) bootArea = end - make.firstSeen[i].second;
    std::printf("  %3d%%  %-32s %7.2f s\n", make.firstSeen[i].first,
                it != kSteps.end() ? it->second : "?", end - make.firstSeen[i].second);
  }
  std::printf("  total                                    %7.2f s\n", make.total);
  const double specifiedWaits = static_cast<double>(make.waits.microseconds) / 1e6;
  const std::string waitsLabel =
      "fixed waits (" + std::to_string(make.waits.count) + " waits, as slept)";
  std::printf("  %-40s %7.2f s\n", waitsLabel.c_str(), specifiedWaits);

  // What the make writes onto the stick: the members into the boot area, the
  // unpacked boot files onto the UEFI partition, and a few MiB of file-system
  // structures (FAT32, NTFS, tables), counted as 8 MiB.
  const uint64_t stickBytes = in.memberBytes + in.extractedBytes + 8 * kMiB;
  const std::string floorImg = dir + "/floor.img";
  if (!testsupport::makeSparseImage(floorImg, 8192 * kMiB)) return false;
  const double dd = timeDd(floorImg, stickBytes);
  const double ddBootArea = timeDd(floorImg, in.memberBytes);
  const std::string target = dir + "/unpacked";
  const double sevenZip = timeSevenZip(in.iso, target);
  const std::string fatImg = dir + "/floor-fat32.img";
  const double copyOnto = sevenZip < 0 ? -1 : timeCopyOntoFat32(target, fatImg);
  runTool("rm", {"-rf", target});
  runTool("rm", {"-f", floorImg, fatImg});
  if (dd < 0 || ddBootArea < 0 || sevenZip < 0 || copyOnto < 0) return fail("floor measurement");
  // Without a kernel FAT driver 7z cannot write onto a FAT32 volume here:
  // the floor's 7-Zip part is shown bare (into a folder) and with the copy
  // onto FAT32 that reaching the same kind of file system costs.
  const double floor = dd + sevenZip;
  const double floorOnFat = floor + copyOnto;
  const double net = make.total - specifiedWaits;
  std::printf("floor, %s\n", mode);
  std::printf("  dd bs=4M oflag=direct + sync, %4llu MiB  %7.2f s\n",
              static_cast<unsigned long long>(stickBytes / kMiB), dd);
  std::printf("  7z x of the same ISO files into a folder %7.2f s\n", sevenZip);
  std::printf("  + mcopy -s onto a %3llu MiB FAT32 + sync  %7.2f s\n",
              static_cast<unsigned long long>(kUefiPartitionSize / kMiB), copyOnto);
  std::printf("  floor, dd + bare 7z                      %7.2f s\n", floor);
  std::printf("  floor, dd + 7z + mcopy onto FAT32        %7.2f s\n", floorOnFat);
  std::printf("  boot area / its dd (%4llu MiB, %.2f s):  %.2f (target 1.2 at most in real-disk mode)\n",
              static_cast<unsigned long long>(in.memberBytes / kMiB), ddBootArea, bootArea / ddBootArea);
  std::printf("  whole make / floor:                       %.2f against bare 7z, %.2f against 7z onto FAT32"
              " (target 1.2 at most, waits included)\n",
              make.total / floor, make.total / floorOnFat);
  std::printf("  (make - fixed waits) / floor:             %.2f against bare 7z, %.2f against 7z onto FAT32\n",
              net / floor, net / floorOnFat);

  // Verify against reading the bytes it checks with dd: the members in the
  // boot area and the boot files at the start of the boot partition (behind
  // its FATs, which the dd's few extra MiB stand for).
  testsupport::VirtualStick stick(img);
  if (stick.number() < 0) return fail("virtual stick: " + stick.error());
  bool verified = false;
  const double verify = timeVerify(stick.number(), in.package, &verified);
  // The boot area starts where the data partition ends.
  const uint64_t dataEnd =
      kFirstPartitionStart + alignDown(8192 * kMiB - kBootAreaRoom - kUefiPartitionSize);
  const uint64_t bootStart = bootPartitionStart(img);
  if (bootStart == 0) return fail("the made stick shows no boot partition");
  const double ddMembers = timeDdRead(img, dataEnd, alignDown(in.memberBytes + kPartitionAlignment));
  const double ddBootFiles = timeDdRead(img, bootStart, alignDown(in.extractedBytes + 4 * kMiB));
  if (ddMembers < 0 || ddBootFiles < 0) return fail("dd of the bytes verify checks");
  const double ddRead = ddMembers + ddBootFiles;
  // What verify holds them against is read too: the package, once.
  Clock::time_point packageStart = Clock::now();
  const bool packageRead =
      runTool("dd", {"if=" + in.package, "of=/dev/null", "bs=4M", "status=none"}).exitCode == 0;
  const double ddPackage = since(packageStart);
  if (!packageRead) return fail("dd of the package");
  std::printf("  verify %s, %.2f s; dd iflag=direct of the %llu MiB of members and %llu MiB of boot files"
              " it checks %.2f s (%.2f + %.2f): %.2f (target 2 at most)\n",
              verified ? "ok" : "FAILED", verify, static_cast<unsigned long long>(in.memberBytes / kMiB),
              static_cast<unsigned long long>(in.extractedBytes / kMiB), ddRead, ddMembers, ddBootFiles,
              verify / ddRead);
  std::printf("  with dd of the package it holds them against (%.2f s): %.2f\n", ddPackage,
              verify / (ddRead + ddPackage));
  return verified;
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::TempDir temp;
  const std::string dir = argc > 1 ? argv[1] : temp.path();
  const std::string binDir = VOSTREL_BIN_DIR;
  // The make extracts its ISO below TMPDIR; keep it in the work folder.
  const std::string tmp = dir + "/tmp";
  runTool("mkdir", {"-p", tmp});
  setenv("TMPDIR", tmp.c_str(), 1);

  std::printf("preparing the package (512 MiB ravu.iso + 240 MiB other members)...\n");
  Inputs in;
  if (!buildInputs(dir, binDir, in)) return 1;
  const std::string img = dir + "/stick.img";
  for (const bool realDisk : {false, true}) {
    if (!makeShopStick(img, 8192 * kMiB)) return 1;
    if (!benchOneMode(dir, img, in, realDisk)) return 1;
  }
  platform::setVirtualSticksAsRealDisks(false);

  compareFat32(dir);
  return 0;
}
