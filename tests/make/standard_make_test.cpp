// The standard make on a virtual stick with the demo package, read back by
// sfdisk, fsck.fat, mtools, blkid and ntfs-3g.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "formats/package_format.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/package_check.h"
#include "platform/fault_injection.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/system.h"
#include "platform/virtual_stick.h"
#include "tests/make/make_test_support.h"
#include "tests/support/test_support.h"

namespace {

using maketest::kGiB;
using maketest::kMiB;
using testsupport::runTool;

using maketest::readFileTable;
using maketest::readSectors;
using maketest::TableEntry;

class StandardMakeTest : public maketest::StickTest {
 public:
  // Makes the stick with a maker aimed at it as the window aims it.
  maketest::JobTrace make(const std::string& package = maketest::demoPackage()) {
    testsupport::VirtualStick stick(img);
    EXPECT_GE(stick.number(), 0) << stick.error();
    const UsbDeviceRecord record = maketest::stickRecord(stick.number());
    EXPECT_EQ(record.diskNumber, stick.number());
    BootStickMaker maker;
    maker.setArchivePath(package);
    maker.setStick(choiceOf(record));
    return maketest::runJob(maker, true);
  }

  std::string pack(const std::string& out, const std::vector<std::string>& members) {
    std::vector<std::string> args = {"create", out};
    args.insert(args.end(), members.begin(), members.end());
    const testsupport::ToolResult r = runTool(maketest::binDir() + "/vostrel-pack", args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
  }

  // The demo package with its boot member and `iso` as ravu.iso.
  std::string packageWithIso(const std::string& iso) {
    return pack(dir.file("ZQV"), {"--boot", "demo/core.img=" + maketest::demoPart("core.img"),
                                  "ravu.iso=" + iso});
  }

  // An ISO with the demo's UEFI boot program and a WinPE image of `bytes`.
  std::string isoOfSize(uint64_t bytes) {
    const std::string tree = dir.file("iso");
    std::filesystem::create_directories(tree + "/efi/boot");
    std::filesystem::create_directories(tree + "/sources");
    std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"),
                               tree + "/efi/boot/bootx64.efi");
    std::ofstream(tree + "/sources/boot.wim").close();
    std::filesystem::resize_file(tree + "/sources/boot.wim", bytes);
    const std::string iso = dir.file("big.iso");
    const testsupport::ToolResult r =
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso, tree});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return iso;
  }
};

// The demo package's members by name.
std::map<std::string, std::vector<uint8_t>> demoMembers() {
  return {{"demo/core.img", maketest::readBytes(maketest::demoPart("core.img"))},
          {"ravu.iso", maketest::readBytes(maketest::demoPart("ravu.iso"))}};
}

// Every file the boot area's table lists lies between the two partitions,
// byte for byte as `expected` holds it under its name, and no other.
void expectMembersBetweenThePartitions(const std::string& img,
                                       const std::vector<maketest::Partition>& table,
                                       const std::map<std::string, std::vector<uint8_t>>& expected) {
  const std::vector<TableEntry> files = readFileTable(img);
  ASSERT_EQ(files.size(), expected.size());
  for (const TableEntry& e : files) {
    SCOPED_TRACE(e.name);
    const auto want = expected.find(e.name);
    ASSERT_NE(want, expected.end());
    ASSERT_EQ(e.size, want->second.size());
    EXPECT_GE(e.firstSector, table[0].start + table[0].size);
    EXPECT_LE(e.firstSector + (e.size + 511) / 512, table[1].start);
    std::vector<uint8_t> data = readSectors(img, e.firstSector, (e.size + 511) / 512);
    data.resize(e.size);
    EXPECT_TRUE(data == want->second);
  }
}

// A 2 GiB stick whose size is not a multiple of 4096 bytes: as it comes from
// the shop (a FAT32 volume with a letter the make is aimed at), or blank (no
// table, no volume, no letter before the make).
void makeAndCheckStick(StandardMakeTest& t, bool blank = false) {
  testsupport::TempDir& dir = t.dir;
  const std::string& img = t.img;
  const uint64_t size = 2 * kGiB + 7 * 512;
  if (blank) {
    std::ofstream(img).close();
    std::filesystem::resize_file(img, size);
    const char before = maketest::stickRecord(testsupport::VirtualStick(img).number()).letter;
    ASSERT_FALSE(before >= 'A' && before <= 'Z') << "a blank stick listed with the volume letter " << before;
  } else {
    ASSERT_TRUE(maketest::makeShopStick(img, size));
  }

  const platform::FixedWaits waitsBefore = platform::fixedWaitsSoFar();
  const maketest::JobTrace trace = t.make();
  EXPECT_EQ(trace.result, JobState::Succeeded) << "result code " << trace.code;
  // Every wait ends on its event: the layer's own loop devices stand for the
  // partitions as soon as the table is written, and the format tool's end is
  // its exit. No fixed wait is slept.
  const platform::FixedWaits waitsAfter = platform::fixedWaitsSoFar();
  EXPECT_EQ(waitsAfter.count - waitsBefore.count, 0u);
  EXPECT_EQ(trace.percents, (std::vector<int>{3, 10, 20, 30, 50, 70, 95, 100}));
  EXPECT_TRUE(trace.polledInOrder());
  ASSERT_FALSE(trace.polled.empty());
  EXPECT_EQ(trace.polled.back(), 100);
  EXPECT_EQ(trace.texts, (std::vector<std::string>{"获取U盘详细信息", "创建分区", "格式化UEFI启动分区",
                                                   "向UEFI启动分区写入数据", "格式化数据分区",
                                                   "写入启动数据", "完成"}));

  // Data partition at 1 MiB, hidden FAT32 UEFI partition in the last 400 MiB
  // (the disk's odd tail left over).
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u) << testsupport::runTool("sfdisk", {"--dump", img}).output;
  const uint64_t dataBytes = alignDown(size - kBootAreaRoom - kUefiPartitionSize);
  EXPECT_EQ(table[0].start, 2048u);
  EXPECT_EQ(table[0].size, dataBytes / 512);
  EXPECT_EQ(table[0].type, 0x07u);  // NTFS, as fdisk and blkid call it
  EXPECT_EQ(table[1].start, alignDown(size - kUefiPartitionSize) / 512);
  EXPECT_EQ(table[1].size, 819200u);
  EXPECT_EQ(table[1].type, 0x1Bu);

  // The UEFI partition: clean, with the ISO's boot files and the marker.
  const std::string uefi = dir.file("uefi.img");
  ASSERT_TRUE(maketest::copyRegion(img, table[1].start, table[1].size, uefi));
  testsupport::ToolResult fsck = runTool("fsck.fat", {"-n", uefi});
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const std::string listing = runTool("mdir", {"-i", uefi, "-/", "-b", "::"}).output;
  for (const char* path : {"::/efi/boot/bootx64.efi", "::/efi/boot/grubx64.efi",
                           "::/efi/debian/grub.cfg", "::/boot/boot.sdi", "::/sources/boot.wim",
                           "::/UPverify.txt"})
    EXPECT_NE(listing.find(path), std::string::npos) << path << " missing in\n" << listing;
  EXPECT_EQ(runTool("mtype", {"-i", uefi, "::/UPverify.txt"}).output, "请勿删除此文件！");
  const std::string efiBack = dir.file("bootx64.efi");
  ASSERT_EQ(runTool("mcopy", {"-i", uefi, "::/efi/boot/bootx64.efi", efiBack}).exitCode, 0);
  EXPECT_EQ(maketest::readBytes(efiBack),
            maketest::readBytes(maketest::demoPart("iso/efi/boot/bootx64.efi")));

  // The data partition: NTFS, labelled and decorated.
  ASSERT_NO_FATAL_FAILURE(
      maketest::expectDecoratedVolume(img, table[0].start * 512, table[0].size * 512, dir.file("data")));

  // Every package member lies in the boot area, between the two partitions,
  // byte for byte where the file table says.
  expectMembersBetweenThePartitions(img, table, demoMembers());
}

TEST_F(StandardMakeTest, MakesTheLayoutFilesAndDecoration) { makeAndCheckStick(*this); }

// The window's record of a blank stick has no letter: the volume the make
// made is dressed all the same.
TEST_F(StandardMakeTest, DressesTheVolumeMadeOnABlankStick) { makeAndCheckStick(*this, true); }

// Write-through honoured and flushes forced onto the image's own disk, as on
// a real stick: the same stick comes out.
TEST_F(StandardMakeTest, MakesTheSameStickInRealDiskMode) {
  struct RealDiskMode {
    RealDiskMode() { platform::setVirtualSticksAsRealDisks(true); }
    ~RealDiskMode() { platform::setVirtualSticksAsRealDisks(false); }
  } mode;
  makeAndCheckStick(*this);
}

struct FailureCase {
  const char* what;
  uint64_t size;
  enum { NoPackage, NoSevenZip, SevenZipFails, IsoTooBig, TableRefused, FlushFails } fault;
  int code;
  bool untouched;  // the stick is as it was
  std::vector<int> percents;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class StandardMakeFailureTest : public StandardMakeTest,
                                public ::testing::WithParamInterface<FailureCase> {};

// Fails with the step's result code and leaves the stick as far as the pass got.
TEST_P(StandardMakeFailureTest, EndsWithItsCode) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(maketest::makeShopStick(img, c.size));
  const std::string tableBefore = runTool("sfdisk", {"--dump", img}).output;
  const std::vector<uint8_t> headBefore = readSectors(img, 0, 8192);

  std::string package = maketest::demoPackage();
  std::unique_ptr<testsupport::FaultGuard> fault;
  std::unique_ptr<maketest::FakeTools> tools;
  switch (c.fault) {
    case FailureCase::NoPackage:
      package = dir.file("missing/ZQV");
      break;
    case FailureCase::NoSevenZip:
      tools = std::make_unique<maketest::FakeTools>(dir.file("nothing-here"), maketest::FakeTools::Alone);
      break;
    case FailureCase::SevenZipFails:
      tools = std::make_unique<maketest::FailingSevenZip>(dir.file("fakes"));
      break;
    case FailureCase::IsoTooBig:
      package = packageWithIso(isoOfSize(420 * kMiB));
      break;
    case FailureCase::TableRefused:
      fault = std::make_unique<testsupport::FaultGuard>(platform::Fault::RefuseSetLayout);
      break;
    case FailureCase::FlushFails:
      fault = std::make_unique<testsupport::FaultGuard>(platform::Fault::FailDiskFlush);
      break;
  }
  if (tools) {
    ASSERT_TRUE(tools->ok());
  }
  const maketest::JobTrace trace = make(package);
  fault.reset();
  tools.reset();

  EXPECT_EQ(trace.result, JobState::Failed);
  EXPECT_EQ(trace.code, c.code);
  EXPECT_EQ(trace.percents, c.percents);
  if (c.fault == FailureCase::FlushFails) {
    EXPECT_NE(jobReason().find("force the boot area onto disk"), std::string::npos) << jobReason();
  }
  if (c.untouched) {
    EXPECT_EQ(runTool("sfdisk", {"--dump", img}).output, tableBefore);
    EXPECT_TRUE(readSectors(img, 0, 8192) == headBefore);
    EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  } else if (c.code == MakeIsoExtractFailed || c.code == MakeIsoUnpackFailed) {
    // Only the UEFI partition, formatted, at the end of the disk, and not
    // dressed as the data volume although it holds the data volume's letter now.
    const std::vector<maketest::Partition> table = maketest::readTable(img);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].type, 0x0Bu);
    EXPECT_EQ(table[0].size, 819200u);
    const std::string uefi = dir.file("uefi.img");
    ASSERT_TRUE(maketest::copyRegion(img, table[0].start, table[0].size, uefi));
    EXPECT_EQ(runTool("fsck.fat", {"-n", uefi}).exitCode, 0);
    std::string listing = runTool("mdir", {"-i", uefi, "-/", "-b", "::"}).output;
    for (char& ch : listing) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* dressing : {"autorun.inf", "zqvu.ico", "::/gho"})
      EXPECT_EQ(listing.find(dressing), std::string::npos) << dressing << " on\n" << listing;
    // mlabel writes the label at once, in capitals, "盘" as the code page allows.
    EXPECT_EQ(testsupport::blkidValue(img, table[0].start * 512, "LABEL").find("VOSTRELU"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StandardMakeFailureTest,
    ::testing::Values(
        FailureCase{"no package", 2 * kGiB, FailureCase::NoPackage, MakePackageFailed, true, {3}},
        FailureCase{"no 7-Zip", 2 * kGiB, FailureCase::NoSevenZip, MakeIsoUnpackFailed, true, {3}},
        FailureCase{"7-Zip fails", 2 * kGiB, FailureCase::SevenZipFails, MakeIsoUnpackFailed, false,
                    {3, 10, 20, 30, 50}},
        FailureCase{"ISO files beyond the UEFI partition", 2 * kGiB, FailureCase::IsoTooBig,
                    MakePackageFailed, true, {3}},
        FailureCase{"table write refused", 2 * kGiB, FailureCase::TableRefused,
                    MakePartitionTableFailed, false, {3, 10}},
        FailureCase{"boot area flush fails", 2 * kGiB, FailureCase::FlushFails, MakeBootDataFailed,
                    false, {3, 10, 20, 30, 50, 70, 95}}),
    testsupport::RowName());

// The small disk is refused with code 1 before anything is written, at 1155
// MiB and at the largest size whose data partition would round down to nothing.
TEST_F(StandardMakeTest, RefusesASmallDiskUntouched) {
  for (uint64_t size : {kBootAreaRoom + kUefiPartitionSize,
                        kBootAreaRoom + kUefiPartitionSize + kPartitionAlignment - 512}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(maketest::makeShopStick(img, size));
    const std::string tableBefore = runTool("sfdisk", {"--dump", img}).output;
    const std::vector<uint8_t> headBefore = readSectors(img, 0, 8192);
    const maketest::JobTrace trace = make();
    EXPECT_EQ(trace.result, JobState::Failed);
    EXPECT_EQ(trace.code, MakeNoRoom);
    EXPECT_EQ(runTool("sfdisk", {"--dump", img}).output, tableBefore);
    EXPECT_TRUE(readSectors(img, 0, 8192) == headBefore);
    EXPECT_EQ(testsupport::blkidValue(img, kMiB, "LABEL"), "STICK");
  }
}

// A package file laid out by hand: the demo's boot member and ravu.iso one
// after the other behind a directory that also lists `more`; an entry of
// `more` with start sector 0 shares the boot member's data. The header's
// extended area counts ravu.iso and moreSectors. The bytes up to ravu.iso's end.
std::vector<uint8_t> demoPackageWith(const std::vector<PackageEntry>& more, uint32_t moreSectors) {
  const std::vector<uint8_t> core = maketest::readBytes(maketest::demoPart("core.img"));
  const std::vector<uint8_t> iso = maketest::readBytes(maketest::demoPart("ravu.iso"));
  std::vector<PackageEntry> entries(2);
  entries[0].name = "demo/core.img";
  entries[0].flags = package::kFlagBoot;
  entries[0].size = static_cast<uint32_t>(core.size());
  entries[1].name = "ravu.iso";
  entries[1].size = static_cast<uint32_t>(iso.size());
  entries.insert(entries.end(), more.begin(), more.end());
  size_t streamBytes = 0;
  for (const PackageEntry& e : entries) streamBytes += package::encodeEntry(e).size();
  const uint32_t dirSectors = package::directorySectorsFor(streamBytes);
  const uint32_t coreStart = 1 + dirSectors;
  const uint32_t isoStart = coreStart + static_cast<uint32_t>((core.size() + 511) / 512);
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 1) entries[i].startSector = isoStart;
    else if (entries[i].startSector == 0) entries[i].startSector = coreStart;
    const std::vector<uint8_t> bytes = package::encodeEntry(entries[i]);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  package::Header h;
  h.version[0] = package::kVersion[0];
  h.version[1] = package::kVersion[1];
  h.directorySectors = static_cast<uint16_t>(dirSectors);
  h.primarySectors = static_cast<uint16_t>(68 + dirSectors + (core.size() + 509) / 510);
  h.extendedSectors = static_cast<uint32_t>((iso.size() + 511) / 512 + moreSectors);
  std::vector<uint8_t> file(512);
  package::writeHeader(file.data(), h);
  const std::vector<uint8_t> directory = package::packDirectory(stream, dirSectors, 1);
  file.insert(file.end(), directory.begin(), directory.end());
  file.insert(file.end(), core.begin(), core.end());
  file.resize(size_t{isoStart} * 512, 0);
  file.insert(file.end(), iso.begin(), iso.end());
  return file;
}

// A package whose directory is so large that its file table, from sector 68,
// runs past sector 2047 into the data partition: the demo's two members and
// thousands of small ones that share the boot member's data.
std::vector<uint8_t> packageWithHugeDirectory() {
  std::vector<PackageEntry> many;
  for (int i = 0; i < 5000; ++i) {
    PackageEntry e;
    e.name = "many/" + std::to_string(i) + std::string(190, 'm');
    e.size = 1;
    many.push_back(e);
  }
  return demoPackageWith(many, 5000);
}

// The demo's two members and a third that the package keeps past 4 GiB, in a
// sparse file at `path`. Returns that third member's bytes.
std::vector<uint8_t> writePackagePast4GiB(const std::string& path) {
  std::vector<uint8_t> far(1048576 + 777);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  PackageEntry e;
  e.name = "far.bin";
  e.size = static_cast<uint32_t>(far.size());
  e.startSector = static_cast<uint32_t>((4 * kGiB) / 512 - 1000);
  const std::vector<uint8_t> file = demoPackageWith({e}, static_cast<uint32_t>((far.size() + 511) / 512));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.seekp(static_cast<std::streamoff>(uint64_t{e.startSector} * 512));
  out.write(reinterpret_cast<const char*>(far.data()), static_cast<std::streamsize>(far.size()));
  EXPECT_TRUE(out.good());
  return far;
}

// A package in a folder of Chinese name, with a member that ends past 4 GiB,
// makes a stick; the make opens the package file once: a second open would
// fail, and an injected failure of the first fails the make untouched.
TEST_F(StandardMakeTest, MakesFromAPackagePast4GiBInAChineseFolderOpeningItOnce) {
  const std::string pkg = dir.file("下载 包/ZQV");
  const std::vector<uint8_t> far = writePackagePast4GiB(pkg);
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));

  const std::string digestBefore = maketest::imageDigest(img);
  maketest::JobTrace refused;
  {
    testsupport::FaultGuard failedOpen(platform::Fault::FailReadOnlyOpen, 0);
    refused = make(pkg);
  }
  EXPECT_EQ(refused.code, MakePackageFailed);
  EXPECT_EQ(maketest::imageDigest(img), digestBefore);

  maketest::JobTrace trace;
  bool secondOpenWaiting = false;
  {
    testsupport::FaultGuard secondOpen(platform::Fault::FailReadOnlyOpen, 1);
    trace = make(pkg);
    secondOpenWaiting = platform::faultActive(platform::Fault::FailReadOnlyOpen);
  }
  EXPECT_EQ(trace.result, JobState::Succeeded) << "result code " << trace.code;
  EXPECT_TRUE(secondOpenWaiting) << "the package file was opened more than once";

  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  const std::string uefi = dir.file("uefi.img");
  ASSERT_TRUE(maketest::copyRegion(img, table[1].start, table[1].size, uefi));
  EXPECT_EQ(runTool("fsck.fat", {"-n", uefi}).exitCode, 0);
  const std::string efiBack = dir.file("bootx64.efi");
  ASSERT_EQ(runTool("mcopy", {"-i", uefi, "::/efi/boot/bootx64.efi", efiBack}).exitCode, 0);
  EXPECT_EQ(maketest::readBytes(efiBack),
            maketest::readBytes(maketest::demoPart("iso/efi/boot/bootx64.efi")));

  std::map<std::string, std::vector<uint8_t>> members = demoMembers();
  members["far.bin"] = far;
  expectMembersBetweenThePartitions(img, table, members);
}

// Every package a make cannot use is refused in its first step, before
// anything is written to the stick.
// Another user owns the temporary folder and planted "Morvask/Win10.iso" as a
// link to a file of root's. The make copies its ISO into a folder of its own
// and removes it at the end: the linked file stays as it was, nothing is left
// in the temporary folder, and the run directory keeps no job folder.
TEST_F(StandardMakeTest, ALinkPlantedInTheTemporaryFolderIsNotWrittenThrough) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  constexpr uid_t kOtherUser = 65534;
  const std::string victim = dir.file("roots-file");
  std::ofstream(victim) << "root's own";
  const std::string temp = dir.file("tmp");
  ASSERT_EQ(mkdir((temp + "/Morvask").c_str(), 0777), 0);
  ASSERT_EQ(symlink(victim.c_str(), (temp + "/Morvask/Win10.iso").c_str()), 0);
  for (const std::string& p : {temp, temp + "/Morvask", temp + "/Morvask/Win10.iso"})
    ASSERT_EQ(lchown(p.c_str(), kOtherUser, kOtherUser), 0) << p;
  ASSERT_EQ(chmod(temp.c_str(), 0777), 0);

  const maketest::JobTrace trace = make();
  EXPECT_EQ(trace.result, JobState::Succeeded) << "result code " << trace.code << ": " << jobReason();
  EXPECT_EQ(maketest::readText(victim), "root's own");
  EXPECT_EQ(runTool("find", {temp, "-mindepth", "1", "-printf", "%P\\n"}).output, "Morvask\nMorvask/Win10.iso\n");
  EXPECT_EQ(runTool("find", {platform::detail::runDirectory(), "-name", "job-*"}).output, "");
}

TEST_F(StandardMakeTest, RefusesABadPackageBeforeTouchingTheStick) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * kGiB));
  const std::string digestBefore = maketest::imageDigest(img);

  const std::vector<uint8_t> demo = maketest::readBytes(maketest::demoPackage());
  ASSERT_GT(demo.size(), 4096u);
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> p = demo;
    std::copy(bytes.begin(), bytes.end(), p.begin() + static_cast<long>(at));
    return p;
  };
  auto written = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  const std::string oneByte = written("one-byte", {1});
  const std::string core = "demo/core.img=" + maketest::demoPart("core.img");
  const std::string iso = "ravu.iso=" + maketest::demoPart("ravu.iso");
  // ravu.iso first, so its size field lies at byte 512 + 6; a 1-byte one made empty there.
  std::vector<uint8_t> emptyIso = maketest::readBytes(pack(dir.file("iso-first"), {"ravu.iso=" + oneByte, "--boot", core}));
  std::fill(emptyIso.begin() + 512 + 6, emptyIso.begin() + 512 + 10, 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // ISOs that are no WinPE image a make can unpack, each in a package that
  // is sound otherwise.
  auto isoOf = [&](const std::string& name, const std::string& bootProgram, const std::string& options) {
    const std::string tree = dir.file("tree-" + name);
    std::filesystem::create_directories(tree + "/efi/boot");
    std::filesystem::create_directories(tree + "/sources");
    std::ofstream(tree + "/sources/boot.wim") << "wim";
    if (bootProgram == "copy")
      std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"), tree + "/efi/boot/bootx64.efi");
    else if (bootProgram == "empty")
      std::ofstream(tree + "/efi/boot/bootx64.efi").close();
    else if (bootProgram == "link")
      std::filesystem::create_symlink("/etc/hostname", tree + "/efi/boot/bootx64.efi");
    const std::string iso = dir.file(name + ".iso");
    std::vector<std::string> args = {"-as", "mkisofs", "-quiet", "-o", iso};
    if (!options.empty()) args.push_back(options);
    args.push_back(tree);
    const testsupport::ToolResult r = runTool("xorriso", args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return iso;
  };
  auto withIso = [&](const std::string& name, const std::string& iso) {
    return pack(dir.file("pkg-" + name), {"--boot", core, "ravu.iso=" + iso});
  };
  // A plain ISO 9660 image whose directory says bootx64.efi is 400 MiB.
  std::vector<uint8_t> lying = maketest::readBytes(isoOf("lying", "copy", ""));
  const std::string id = "BOOTX64.EFI;1";
  const auto at = std::search(lying.begin(), lying.end(), id.begin(), id.end());
  ASSERT_NE(at, lying.end());
  const size_t record = static_cast<size_t>(at - lying.begin()) - 33;
  const uint32_t claimed = 400 * kMiB;
  for (int i = 0; i < 4; ++i) {
    lying[record + 10 + i] = static_cast<uint8_t>(claimed >> (8 * i));
    lying[record + 17 - i] = static_cast<uint8_t>(claimed >> (8 * i));
  }
  std::vector<uint8_t> cut = maketest::readBytes(isoOf("whole", "copy", ""));
  cut.resize(cut.size() / 2);
  const std::string zipTree = dir.file("tree-zip");
  std::filesystem::create_directories(zipTree + "/efi/boot");
  std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"), zipTree + "/efi/boot/bootx64.efi");
  const std::string zip = dir.file("boot.zip");
  ASSERT_EQ(runTool("sh", {"-c", "cd '" + zipTree + "' && 7z a -tzip '" + zip + "' efi"}).exitCode, 0);
  // Rock Ridge keeps case, so efi/Debian (a file) and efi/debian/ (a folder)
  // are two names in the ISO and one on the FAT32 boot partition.
  const std::string clashTree = dir.file("tree-clash");
  std::filesystem::create_directories(clashTree + "/efi/boot");
  std::filesystem::create_directories(clashTree + "/efi/debian");
  std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"), clashTree + "/efi/boot/bootx64.efi");
  std::ofstream(clashTree + "/efi/Debian").close();
  std::ofstream(clashTree + "/efi/debian/grub.cfg") << "set timeout=0\n";
  const std::string clash = dir.file("clash.iso");
  ASSERT_EQ(runTool("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-o", clash, clashTree}).exitCode, 0);
  // ravu.iso first, then the boot member, made to start where the ISO starts.
  std::vector<uint8_t> sharing = maketest::readBytes(pack(dir.file("sharing"), {"ravu.iso=" + isoOf("shared", "copy", ""), "--boot", core}));
  const size_t second = 512 + sharing[512] + 2;
  std::copy(sharing.begin() + 512 + 2, sharing.begin() + 512 + 6, sharing.begin() + static_cast<long>(second) + 2);

  // A second member renamed to ravu.iso in the directory (the writer refuses one).
  std::vector<uint8_t> twoIsos =
      maketest::readBytes(pack(dir.file("two"), {"--boot", core, iso, "ravu.isx=" + maketest::demoPart("ravu.iso")}));
  const std::string isx = "ravu.isx";
  const auto renamed = std::search(twoIsos.begin(), twoIsos.end(), isx.begin(), isx.end());
  ASSERT_NE(renamed, twoIsos.end());
  *(renamed + 7) = 'o';

  const struct {
    const char* what;
    std::string package;
  } cases[] = {
      {"no FBAR magic", written("magic", patched(0, {'Z', 'B', 'A', 'R'}))},
      {"version 1.5", written("version", patched(5, {5}))},
      {"area larger than the room", written("area", patched(12, {0, 0, 0x18, 0}))},
      {"file table reaching the data partition", written("huge-dir", packageWithHugeDirectory())},
      {"no ravu.iso", pack(dir.file("no-iso"), {"--boot", core})},
      {"empty ravu.iso", written("empty-iso", emptyIso)},
      {"no boot member", pack(dir.file("no-boot"), {"demo/core.img=" + maketest::demoPart("core.img"), iso})},
      {"truncated header", written("short", std::vector<uint8_t>(demo.begin(), demo.begin() + 300))},
      {"member cut off", written("cut", std::vector<uint8_t>(demo.begin(), demo.end() - 4096))},
      {"a folder", dir.file("tmp")},
      {"a FIFO", fifo},
      {"ravu.iso that is no archive", withIso("text", written("text.iso", std::vector<uint8_t>(8192, 'x')))},
      {"ravu.iso a zip with the boot program", withIso("zip", zip)},
      {"ISO without efi/boot/bootx64.efi", withIso("no-boot", isoOf("no-boot", "none", "-R"))},
      {"ISO with an empty bootx64.efi", withIso("empty-boot", isoOf("empty-boot", "empty", "-R"))},
      {"ISO whose bootx64.efi is a link", withIso("link", isoOf("link", "link", "-R"))},
      {"ISO whose sizes lie", withIso("lying", written("lying.iso", lying))},
      {"ISO cut short", withIso("cut", written("cut.iso", cut))},
      {"ISO naming a file and a folder alike", withIso("clash", clash)},
      {"ISO sharing its bytes with the boot member", written("sharing-patched", sharing)},
      {"ravu.iso listed twice", written("two-isos", twoIsos)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const maketest::JobTrace trace = make(c.package);
    EXPECT_EQ(trace.result, JobState::Failed);
    EXPECT_EQ(trace.code, MakePackageFailed);
    EXPECT_EQ(trace.percents, std::vector<int>{3});
    EXPECT_EQ(maketest::imageDigest(img), digestBefore);
  }
}

}  // namespace

namespace {

// ISOs whose boot files have names the FAT32 boot partition cannot hold as
// the ISO spells them, or holds as one: refused with code 21 before the first
// write, on the standard path and on the Windows XP path, the stick byte for
// byte as it was. Names as Rock Ridge and Joliet keep them.
TEST_F(StandardMakeTest, IsoNamesFatCannotHoldRefuseThePackageOnBothPaths) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // below the ISO's root, besides efi/boot/bootx64.efi
    const char* options;
    const char* says;
  } rows[] = {
      {"a name and the same with a trailing space", {"sources/x/b", "sources/x/b "}, "-R", "drops"},
      {"a name and the same with a trailing dot", {"sources/x/c", "sources/x/c."}, "-R", "one name"},
      {"capital and small accented letters",
       {"sources/x/\xc3\x89tude-longue.txt", "sources/x/\xc3\xa9tude-longue.txt"}, "-R", "one name"},
      {"capital and small Cyrillic letters", {"sources/\xd0\x96.txt", "sources/\xd0\xb6.txt"}, "-R", "one name"},
      {"the same through Joliet", {"sources/\xd0\x96.txt", "sources/\xd0\xb6.txt"}, "-J", "one name"},
      {"a colon", {"sources/x/c:d"}, "-R", "character :"},
      {"a backslash", {"sources/x/e\\f"}, "-R", "character \\"},
      {"a boot program and one with a trailing space", {"efi/boot/BOOTX64.EFI "}, "-R", "drops"},
      {"a ligature the volume spells as one letter", {"sources/x/\xef\xac\x81"}, "-R", "as another"},
      {"a full-width capital", {"sources/x/\xef\xbc\xa1"}, "-R", "as another"},
      {"a capital sharp s", {"sources/x/\xe1\xba\x9e"}, "-R", "as another"},
      {"the euro sign through Joliet", {"sources/x/\xe2\x82\xac"}, "-J", "as another"},
      {"a small accented letter in a short name", {"sources/x/caf\xc3\xa9.txt"}, "-R", "as another"},
      {"a character beyond the BMP", {"sources/x/\xf0\x9f\x98\x80"}, "-R", "as another"},
  };
  // The Windows XP path on Linux: a switch of the test build.
  const std::string cli = maketest::binDir() + "/vostrel-cli-test";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
    const std::string digestBefore = maketest::imageDigest(img);
    const std::string tree = dir.file("tree");
    std::filesystem::remove_all(tree);
    std::filesystem::create_directories(tree + "/efi/boot");
    std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"), tree + "/efi/boot/bootx64.efi");
    for (const std::string& f : row.files) {
      std::filesystem::create_directories(std::filesystem::path(tree + "/" + f).parent_path());
      std::ofstream(tree + "/" + f) << f;
    }
    const std::string iso = dir.file("names.iso");
    unlink(iso.c_str());
    const testsupport::ToolResult made = runTool(
        "xorriso", {"-as", "mkisofs", "-quiet", row.options, "-joliet-long", "-o", iso, tree});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string package = packageWithIso(iso);

    const maketest::JobTrace trace = make(package);
    EXPECT_EQ(trace.result, JobState::Failed);
    EXPECT_EQ(trace.code, MakePackageFailed);
    EXPECT_EQ(maketest::imageDigest(img), digestBefore);

    const testsupport::ToolResult xp =
        runTool(cli, {"--windows-xp", "make", "--package", package, "--stick-image", img, "--yes"});
    EXPECT_EQ(xp.exitCode, MakePackageFailed) << xp.output;
    EXPECT_NE(xp.output.find(row.says), std::string::npos) << xp.output;
    EXPECT_EQ(maketest::imageDigest(img), digestBefore);
  }
}

// A writer that stores a name as another without a word: the make reads
// the names back from the boot partition and fails, never "made".
TEST_F(StandardMakeTest, ANameTheWriterChangedFailsTheMake) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  const std::string tree = dir.file("tree");
  std::filesystem::create_directories(tree + "/efi/boot");
  std::filesystem::create_directories(tree + "/sources/x");
  std::filesystem::copy_file(maketest::demoPart("iso/efi/boot/bootx64.efi"), tree + "/efi/boot/bootx64.efi");
  std::ofstream(tree + "/sources/x/kept.txt") << "kept";
  const std::string iso = dir.file("names.iso");
  const testsupport::ToolResult made =
      runTool("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso, tree});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string package = packageWithIso(iso);

  maketest::FakeTools tools(dir.file("fakes"));
  ASSERT_TRUE(tools.add("mcopy", "for a in \"$@\"; do [ -d \"$a\" ] && find \"$a\" -name kept.txt "
                                 "-execdir mv kept.txt other.txt \\; ; done\nexec " +
                                     tools.original("mcopy") + " \"$@\""));
  ASSERT_TRUE(tools.ok());
  const maketest::JobTrace trace = make(package);
  EXPECT_EQ(trace.result, JobState::Failed);
  EXPECT_EQ(trace.code, MakeIsoUnpackFailed);
  EXPECT_NE(jobReason().find("sources/x/kept.txt"), std::string::npos) << jobReason();
}

// The package's owner writes to it while the make runs (here while the data
// partition is formatted, after the package was checked and its ISO copied):
// the boot area may then hold other bytes than those checked, so the make
// fails and says why instead of reporting the stick made.
TEST_F(StandardMakeTest, APackageWrittenToDuringTheMakeFailsIt) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  const std::string package = dir.file("ZQV");
  std::filesystem::copy_file(maketest::demoPackage(), package);
  maketest::FakeTools tools(dir.file("fakes"));
  // The same byte written back: only the file's change time tells.
  ASSERT_TRUE(tools.add("mkntfs", "dd if='" + package + "' of='" + package +
                                      "' bs=1 count=1 skip=100 seek=100 conv=notrunc status=none\nexec " +
                                      tools.original("mkntfs") + " \"$@\""));
  ASSERT_TRUE(tools.ok());
  const maketest::JobTrace trace = make(package);
  EXPECT_EQ(trace.result, JobState::Failed);
  EXPECT_EQ(trace.code, MakePackageFailed);
  EXPECT_NE(jobReason().find(kPackageChangedText), std::string::npos) << jobReason();
}

// Someone rewrites the stick's table while the make runs (here right after
// the data partition's format, before the boot area): the boot area would
// be laid under a table the make never wrote, so the make fails, and the
// boot records do not take the changed table over.
TEST_F(StandardMakeTest, ATableChangedDuringTheMakeFailsIt) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  maketest::FakeTools tools(dir.file("fakes"));
  // Partition 1's type byte (record 0 at 446, type at +4) made 0x0C.
  ASSERT_TRUE(tools.add("mkntfs", tools.original("mkntfs") + " \"$@\" || exit $?\nprintf '\\014' | dd of='" + img +
                                      "' bs=1 seek=450 conv=notrunc,fsync status=none"));
  ASSERT_TRUE(tools.ok());
  const maketest::JobTrace trace = make(maketest::demoPackage());
  EXPECT_EQ(trace.result, JobState::Failed);
  EXPECT_EQ(trace.code, MakeBootDataFailed);
  EXPECT_EQ(trace.kind, platform::FailureKind::DeviceError);
  EXPECT_NE(jobReason().find("分区表在制作过程中被其他程序改动"), std::string::npos) << jobReason();
  const std::vector<maketest::Partition> table = maketest::readTable(img);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].type, 0x0Cu);
  // No boot record of ours over it: copy 1 was never written.
  EXPECT_EQ(maketest::readSectors(img, 1, 1), std::vector<uint8_t>(512, 0));
}

}  // namespace
