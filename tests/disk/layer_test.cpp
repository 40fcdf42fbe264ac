// The Linux layer under the disk model: what may be written, layouts written
// by hand, a partition's files, NTFS queries and shrink, and cleanup
// after a crash. Every result is checked with an independent tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "disk/disk_drive.h"
#include "platform/disk_handle.h"
#include "platform/disk_handover.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/partition_files.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/stick_hold.h"
#include "platform/system.h"
#include "platform/user_file.h"
#include "platform/virtual_stick.h"
#include "platform/volume.h"
#include "tests/disk/disk_test_util.h"

using disktest::Image;
using disktest::kMiB;
using platform::DiskAccess;
using platform::DiskHandle;
using testsupport::FileSystem;
using testsupport::VirtualStick;

namespace {

std::string root(char letter) { return std::string(1, letter) + ":\\"; }

bool createFile(const std::string& path, const std::string& text) {
  platform::FileHandle f = platform::FileHandle::open(path, platform::FileCreation::CreateAlways, true);
  uint32_t n = 0;
  return f.isOpen() && f.write(text.data(), static_cast<uint32_t>(text.size()), &n);
}

char letterOf(int disk, int partition) {
  DiskDrive d;
  d.probe(disk, true);
  return disktest::letterOf(d.entryByNumber(partition));
}

std::string volumeOf(int disk, int partition) {
  DiskDrive d;
  d.probe(disk, true);
  return d.entryByNumber(partition).volumePath;
}

using testsupport::FaultGuard;

}  // namespace

TEST(DiskAccessRules, OnlySticksOpenForWriting) {
  int refused = 0;
  for (const platform::detail::DiskInfo& d : platform::detail::listDisks()) {
    if (d.writable()) continue;
    for (DiskAccess access : {DiskAccess::ReadWrite, DiskAccess::All}) {
      DiskHandle h = DiskHandle::open(d.number, access);
      EXPECT_FALSE(h.isOpen()) << d.devicePath;
      EXPECT_NE(platform::lastError().find("refusing"), std::string::npos) << platform::lastError();
    }
    ++refused;
  }
  if (refused == 0) GTEST_SKIP() << "no disk here besides virtual sticks";

  for (int number : {-1, 20, 19}) {
    EXPECT_FALSE(DiskHandle::open(number, DiskAccess::Read).isOpen());
    EXPECT_FALSE(platform::lastError().empty());
  }
}

// One job at a time on a stick: while a job holds it, a second job and any
// write from another thread of the program are refused.
TEST(DiskAccessRules, TwoJobsNeverHoldOneStick) {
  Image img(16 * kMiB);
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  platform::StickHold first = platform::StickHold::acquire(stick.number());
  ASSERT_TRUE(first.isHeld()) << platform::lastError();
  // Sector 0 written back as it is: a write that changes nothing.
  auto rewriteSectorZero = [&] {
    std::vector<uint8_t> sector(512);
    uint32_t n = 0;
    DiskHandle h = DiskHandle::open(stick.number(), DiskAccess::ReadWrite);
    return h.read(sector.data(), 512, &n) && h.seek(0) && h.write(sector.data(), 512, &n) && n == 512;
  };
  EXPECT_TRUE(rewriteSectorZero());  // the job's own
  auto fromOtherThread = [&] {
    bool held = false, writable = false;
    std::string why;
    std::thread([&] {
      held = platform::StickHold::acquire(stick.number()).isHeld();
      why = platform::lastError();
      writable = rewriteSectorZero();
    }).join();
    return std::make_tuple(held, writable, why);
  };
  auto [held, writable, why] = fromOtherThread();
  EXPECT_FALSE(held);
  EXPECT_FALSE(writable);
  EXPECT_NE(why.find("another job"), std::string::npos) << why;
  first.release();
  std::tie(held, writable, why) = fromOtherThread();
  EXPECT_TRUE(held) << why;
  EXPECT_TRUE(writable);
}

// The disk numbering handed to child processes is a variable anyone can set:
// naming another program's loop device there makes nothing writable.
TEST(DiskAccessRules, APlantedHandOverMakesNoDeviceWritable) {
  Image img(64 * kMiB);
  img.partition("label: dos\nstart=2048, type=c\n");
  img.format(2048, 131072 - 2048, FileSystem::Fat32, "OTHERS");
  testsupport::LoopGuard others(img.path);  // another program's loop device
  ASSERT_TRUE(others.ok());
  struct stat st {};
  ASSERT_EQ(stat(others.path().c_str(), &st), 0);
  char* real = realpath(img.path.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string planted = "7\tstick\t" + others.path() + "\t" + std::to_string(major(st.st_rdev)) +
                              ":" + std::to_string(minor(st.st_rdev)) + "\t" + real + "\n";
  std::free(real);
  testsupport::ToolResult r;
  {
    testsupport::ScopedEnvironment handOver;
    handOver.set(platform::kDiskNumbersVariable, planted);
    r = testsupport::runTool(VOSTREL_CLI, {"reset", "--disk", "7", "--yes"});
  }
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_EQ(disktest::sfdiskPartitions(img.path),
            (std::vector<std::string>{"start=        2048, size=      129024, type=c"}));
  EXPECT_EQ(testsupport::blkidValue(img.path, 2048 * 512, "LABEL"), "OTHERS");
}

TEST(VirtualSticks, BadImagesAreRefusedAndNothingStays) {
  Image img(16 * kMiB);
  EXPECT_EQ(platform::attachVirtualStick(img.dir.file("missing.img")), -1);
  EXPECT_NE(platform::lastError().find("missing.img"), std::string::npos);
  EXPECT_EQ(platform::attachVirtualStick(img.dir.path()), -1);  // a folder
  EXPECT_EQ(platform::attachVirtualStick(""), -1);
  {
    VirtualStick stick(img.path);
    ASSERT_GE(stick.number(), 0) << stick.error();
    EXPECT_TRUE(platform::physicalDriveMask() & (1u << stick.number()));
    EXPECT_EQ(platform::attachVirtualStick(img.path), -1);  // already attached
    platform::DeviceDescriptor desc;
    DiskHandle h = DiskHandle::open(stick.number(), DiskAccess::ReadWrite);
    ASSERT_TRUE(h.isOpen()) << platform::lastError();
    EXPECT_TRUE(h.queryDescriptor(desc));
    EXPECT_EQ(desc.busType, platform::kBusTypeUsb);
    EXPECT_TRUE(desc.removableMedia);
  }
  disktest::expectNothingLeft(img.dir.path());
}

// Root raised for a user opens the image that user names with that user's
// rights: a root-only file is refused and stays as it was; one the user may
// write becomes their stick.
TEST(VirtualSticks, AnImageIsOpenedWithTheRightsOfTheUserRootWorksFor) {
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  Image img(16 * kMiB);
  ASSERT_EQ(chmod(img.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(img.path.c_str(), 0600), 0);
  testsupport::ScopedEnvironment env;
  env.unset("PKEXEC_UID");
  env.set("SUDO_UID", std::to_string(nobody->pw_uid));
  EXPECT_EQ(platform::attachVirtualStick(img.path), -1);
  EXPECT_NE(platform::lastError().find("Permission denied"), std::string::npos) << platform::lastError();
  EXPECT_EQ(disktest::sfdiskPartitions(img.path).size(), 0u);
  ASSERT_EQ(chmod(img.path.c_str(), 0666), 0);
  {
    VirtualStick stick(img.path);
    EXPECT_GE(stick.number(), 0) << stick.error();
  }
  disktest::expectNothingLeft(img.dir.path());
}

// A package the raised user names is opened with that user's rights and
// read through what was opened: a root-only file is refused, and a file of
// theirs stays the one read when its name is made to point elsewhere.
TEST(UserFiles, APackageIsOpenedWithTheRightsOfTheUserRootWorksFor) {
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string secret = dir.file("secret.zqv"), mine = dir.file("mine.zqv");
  std::ofstream(secret) << "root only";
  std::ofstream(mine) << "the user's";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
  testsupport::ScopedEnvironment env;
  env.unset("PKEXEC_UID");
  env.set("SUDO_UID", std::to_string(nobody->pw_uid));

  EXPECT_EQ(platform::UserFile::openForReading(secret).name(), "");
  EXPECT_NE(platform::lastError().find("Permission denied"), std::string::npos) << platform::lastError();
  EXPECT_EQ(platform::lastErrorKind(), platform::FailureKind::PackageBad);
  EXPECT_FALSE(platform::UserFile::openForReading("/proc/kallsyms").isOpen());
  EXPECT_FALSE(platform::UserFile::openForReading(dir.path()).isOpen());

  platform::UserFile held = platform::UserFile::openForReading(mine);
  ASSERT_TRUE(held.isOpen()) << platform::lastError();
  EXPECT_NE(held.name(), mine);
  ASSERT_EQ(unlink(mine.c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), mine.c_str()), 0);
  std::ifstream through(held.name());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(through), {}), "the user's");

  env.unset("SUDO_UID");  // working for no one else: the name is the user's own
  EXPECT_EQ(platform::UserFile::openForReading(secret).name(), secret);
  EXPECT_EQ(platform::UserFile::openForReading(dir.file("none")).name(), dir.file("none"));
}

// A table written by the layer, extended chain included, reads back the same
// through sfdisk and through the layer; partitions keep their data.
TEST(Layouts, WrittenTablesReadBackThroughSfdisk) {
  Image img(64 * kMiB);
  std::vector<uint8_t> pattern(4096, 0x5A);
  disktest::writeBytes(img.path, 45056ull * 512, pattern);
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  DiskHandle h = DiskHandle::open(stick.number(), DiskAccess::ReadWrite);
  ASSERT_TRUE(h.isOpen());

  auto rec = [](uint64_t start, uint64_t sectors, uint8_t type, int number, bool boot = false) {
    platform::LayoutRecord r;
    r.startOffset = start * 512;
    r.length = sectors * 512;
    r.type = type;
    r.partitionNumber = number;
    r.bootIndicator = boot;
    return r;
  };
  platform::DriveLayout layout;
  layout.style = platform::PartitionStyle::Mbr;
  layout.mbrSignature = 0x12345678;
  layout.records = {rec(2048, 40960, 0x07, 1, true), rec(43008, 81920, 0x0F, 0), {}, {},
                    rec(45056, 20480, 0x0C, 2), rec(65536, 40960, 0x05, 0), {}, {},
                    rec(67584, 20480, 0x07, 3), {}, {}, {}};
  ASSERT_TRUE(h.createDisk(0xA4B57300));
  ASSERT_TRUE(h.setLayout(layout)) << platform::lastError();
  h.close();

  EXPECT_EQ(disktest::sfdiskPartitions(img.path),
            (std::vector<std::string>{"start=        2048, size=       40960, type=7, bootable",
                                      "start=       43008, size=       81920, type=f",
                                      "start=       45056, size=       20480, type=c",
                                      "start=       67584, size=       20480, type=7"}));
  EXPECT_NE(testsupport::runTool("sfdisk", {"--dump", img.path}).output.find("label-id: 0x12345678"),
            std::string::npos);
  EXPECT_EQ(disktest::readBytes(img.path, 45056ull * 512, 4096), pattern);

  platform::DriveLayout back;
  DiskHandle r = DiskHandle::open(stick.number(), DiskAccess::Read);
  ASSERT_TRUE(r.getLayout(back));
  ASSERT_EQ(back.records.size(), layout.records.size());
  for (size_t i = 0; i < back.records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.records[i].startOffset, layout.records[i].startOffset);
    EXPECT_EQ(back.records[i].length, layout.records[i].length);
    EXPECT_EQ(back.records[i].type, layout.records[i].type);
    EXPECT_EQ(back.records[i].partitionNumber, layout.records[i].partitionNumber);
  }

  // Refused: by the fault switch, and for a table an MBR cannot hold. The
  // disk keeps what it had.
  DiskHandle w = DiskHandle::open(stick.number(), DiskAccess::ReadWrite);
  platform::DriveLayout overlapping = layout;
  overlapping.records[8].startOffset = 50000 * 512;  // inside the logical before it
  platform::DriveLayout pastEnd = layout;
  pastEnd.records[0].length = 200000ull * 512;
  EXPECT_FALSE(w.setLayout(overlapping));
  EXPECT_FALSE(w.setLayout(pastEnd));
  {
    FaultGuard fault(platform::Fault::RefuseSetLayout);
    EXPECT_FALSE(w.setLayout(layout));
  }
  {
    FaultGuard fault(platform::Fault::RefuseCreateDisk);
    EXPECT_FALSE(w.createDisk(1));
  }
  EXPECT_EQ(disktest::sfdiskPartitions(img.path).size(), 4u);
}

TEST(Layouts, CreateDiskTurnsGptIntoAnEmptyMbr) {
  Image img(32 * kMiB);
  img.partition("label: gpt\nstart=2048, size=8192\n");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  DiskHandle h = DiskHandle::open(stick.number(), DiskAccess::ReadWrite);
  ASSERT_TRUE(h.createDisk(0xA4B57300));
  h.close();
  std::string dump = testsupport::runTool("sfdisk", {"--dump", img.path}).output;
  EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
  EXPECT_NE(dump.find("label-id: 0xa4b57300"), std::string::npos) << dump;
  EXPECT_TRUE(disktest::sfdiskPartitions(img.path).empty());
  EXPECT_EQ(testsupport::runTool("blkid", {"-p", img.path}).output.find("gpt"), std::string::npos);
}

// Files under a letter end up on the volume with their Windows attributes,
// read back by tools that know nothing of the layer.
// There are no drive letters here: a drive-shaped path names nothing, and
// never turns into a folder of the current one.
TEST(HostFiles, DrivePathsNameNothing) {
  testsupport::TempDir dir;
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(platform::nativePath("E:\\"), "");
  EXPECT_FALSE(platform::createDirectory("E:\\GHO"));
  EXPECT_FALSE(createFile("e:/autorun.inf", "x"));
  EXPECT_FALSE(platform::copyFile("/etc/hostname", "E:\\zqvu.ico", false));
  EXPECT_FALSE(platform::fileExists("C:\\"));
  EXPECT_EQ(platform::getFileAttributes("E:\\"), platform::kInvalidFileAttributes);
  ASSERT_EQ(chdir(before), 0);
  std::vector<std::string> left;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// A partition's files reached by disk and partition number, on both file
// systems: what the make and the decoration write, read back with mtools,
// fsck.fat, blkid and ntfs-3g.
TEST(PartitionFiles, ReachBothFileSystemsByNumber) {
  Image img(96 * kMiB);
  img.partition("label: dos\nstart=2048, size=40960, type=7\nstart=43008, size=146992, type=c\nstart=190000, type=83\n");
  img.format(2048, 40960, FileSystem::Ntfs, "OLD");
  img.format(43008, 190000 - 43008, FileSystem::Fat32, "OLD");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  constexpr uint32_t kShr = platform::kAttrSystem | platform::kAttrHidden | platform::kAttrReadOnly;
  const std::string hostname = testsupport::runTool("cat", {"/etc/hostname"}).output;

  // No such partition, and a partition the system mounts no volume on.
  for (int p : {0, 4, 3}) EXPECT_FALSE(platform::PartitionFiles::open(stick.number(), p).isOpen()) << p;

  const struct {
    int partition;
    const char* label;
  } rows[] = {{1, "VostrelU盘"}, {2, "BOOTLBL"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.partition);
    platform::PartitionFiles files = platform::PartitionFiles::open(stick.number(), row.partition);
    ASSERT_TRUE(files.isOpen()) << platform::lastError();
    EXPECT_TRUE(files.createDirectory("GHO"));
    EXPECT_FALSE(files.createDirectory("GHO"));  // exists
    EXPECT_TRUE(files.writeFile("GHO\\Desktop.ini", "[.ShellClassInfo]\r\n", platform::FileCreation::CreateAlways));
    EXPECT_FALSE(files.writeFile("GHO/Desktop.ini", "new", platform::FileCreation::CreateNew));
    EXPECT_TRUE(files.copyIn("/etc/hostname", "GHO/GHO.ico", false));
    EXPECT_FALSE(files.copyIn("/etc/hostname", "GHO/GHO.ico", true));
    const uint32_t a = files.attributes("GHO/Desktop.ini");
    ASSERT_NE(a, platform::kInvalidFileAttributes);
    EXPECT_TRUE(files.setAttributes("GHO/Desktop.ini", a | kShr));
    EXPECT_EQ(files.attributes("GHO\\Desktop.ini") & kShr, kShr);
    EXPECT_TRUE(files.attributes("GHO") & platform::kAttrDirectory);
    EXPECT_TRUE(files.setAttributes("GHO", files.attributes("GHO") | platform::kAttrSystem));
    // Read-only: not written over, as on Windows.
    EXPECT_FALSE(files.writeFile("GHO/Desktop.ini", "again", platform::FileCreation::CreateAlways));
    // A tool writes straight into the folder that stands for the root.
    const std::string native = files.nativeRoot();
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(testsupport::runTool("cp", {"/etc/hostname", native + "tool.txt"}).exitCode, 0);
    EXPECT_TRUE(files.exists("tool.txt"));
    EXPECT_FALSE(files.exists("GHO/nothing"));
    // Never leaves the partition.
    EXPECT_FALSE(files.exists("..\\etc"));
    EXPECT_FALSE(files.writeFile("GHO/../../x", "x", platform::FileCreation::CreateAlways));
    EXPECT_FALSE(files.createDirectory("../y"));
    EXPECT_TRUE(files.setLabel(row.label)) << platform::lastError();
    EXPECT_TRUE(files.finish()) << platform::lastError();
  }

  EXPECT_EQ(testsupport::blkidValue(img.path, 2048 * 512, "LABEL"), "VostrelU盘");
  EXPECT_EQ(testsupport::blkidValue(img.path, 43008 * 512, "LABEL"), "BOOTLBL");
  const std::string fatImage = img.path + "@@" + std::to_string(43008 * 512);
  const std::string attrs = testsupport::runTool("mattrib", {"-/", "-i", fatImage, "::/"}).output;
  EXPECT_NE(attrs.find("SHR     ::/GHO/Desktop.ini"), std::string::npos) << attrs;
  EXPECT_NE(attrs.find("S       ::/GHO\n"), std::string::npos) << attrs;
  EXPECT_EQ(testsupport::runTool("mtype", {"-i", fatImage, "::/tool.txt"}).output, hostname);
  EXPECT_EQ(testsupport::runTool("mtype", {"-i", fatImage, "::/GHO/Desktop.ini"}).output, "[.ShellClassInfo]\r\n");
  testsupport::LoopGuard fatPart(img.path, 43008ull * 512, 0, true);
  EXPECT_EQ(testsupport::runTool("fsck.fat", {"-n", fatPart.path()}).exitCode, 0);

  testsupport::LoopGuard ntfsPart(img.path, 2048ull * 512, 40960ull * 512, true);
  testsupport::TempDir mnt;
  ASSERT_TRUE(testsupport::mountNtfsReadOnly(ntfsPart.path(), mnt.path()));
  {
    testsupport::MountGuard guard(mnt.path());
    unsigned char be[4] = {};
    ASSERT_EQ(getxattr((mnt.path() + "/GHO/Desktop.ini").c_str(), "system.ntfs_attrib_be", be, 4), 4);
    EXPECT_EQ(be[3] & kShr, kShr);
    std::ifstream tool(mnt.path() + "/tool.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tool), {}), hostname);
  }
}

TEST(Volumes, LabelsReadBackThroughBlkid) {
  Image img(96 * kMiB);
  img.partition("label: dos\nstart=2048, size=40960, type=7\nstart=43008, type=c\n");
  img.format(2048, 40960, FileSystem::Ntfs, "OLD");
  img.format(43008, 196608 - 43008, FileSystem::Fat32, "OLD");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  const char ntfs = letterOf(stick.number(), 1), fat = letterOf(stick.number(), 2);
  EXPECT_TRUE(platform::setVolumeLabel(root(ntfs), "VostrelU盘")) << platform::lastError();
  EXPECT_TRUE(platform::setVolumeLabel(root(fat), "BOOTLBL")) << platform::lastError();
  EXPECT_EQ(testsupport::blkidValue(img.path, 2048 * 512, "LABEL"), "VostrelU盘");
  EXPECT_EQ(testsupport::blkidValue(img.path, 43008 * 512, "LABEL"), "BOOTLBL");
  // A letter no volume holds (the stick's two letters vary with the image's path).
  const char none = ntfs != 'Q' && fat != 'Q' ? 'Q' : ntfs != 'R' && fat != 'R' ? 'R' : 'S';
  EXPECT_FALSE(platform::setVolumeLabel(root(none), "X"));
}

// Volume data and bitmap for the lossless shrink, the shrink itself through
// ntfsresize, and the partition shrunk behind it.
TEST(Volumes, NtfsBitmapShrinkAndPartitionGrowth) {
  constexpr uint64_t kStart = 2048, kSectors = 131071;  // an odd cluster count
  Image img(128 * kMiB);
  img.partition("label: dos\nstart=2048, size=131071, type=7\n");
  img.format(kStart, kSectors, FileSystem::Ntfs, "DATA");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  {
    platform::PartitionFiles files = platform::PartitionFiles::open(stick.number(), 1);
    ASSERT_TRUE(files.writeFile("kept.txt", "kept", platform::FileCreation::CreateAlways)) << platform::lastError();
  }
  platform::VolumeHandle v = platform::VolumeHandle::open(volumeOf(stick.number(), 1));
  ASSERT_TRUE(v.isOpen());

  platform::NtfsVolumeData data;
  ASSERT_TRUE(v.ntfsVolumeData(data)) << platform::lastError();
  EXPECT_EQ(data.bytesPerSector, 512u);
  EXPECT_EQ(data.bytesPerCluster, 4096u);
  testsupport::LoopGuard part(img.path, kStart * 512, kSectors * 512, true);
  std::string info = testsupport::runTool("ntfsinfo", {"-m", part.path()}).output;
  EXPECT_NE(info.find("Volume Size in Clusters: " + std::to_string(data.totalClusters) + "\n"),
            std::string::npos)
      << info;
  ASSERT_NE(data.totalClusters % 8, 0u);

  std::vector<uint8_t> bits;
  ASSERT_TRUE(v.volumeBitmap(bits));
  ASSERT_EQ(bits.size(), (data.totalClusters + 7) / 8);
  EXPECT_EQ(bits.back() >> (data.totalClusters % 8), 0);  // no bits past the last cluster
  EXPECT_TRUE(bits[0] & 1);                                // cluster 0: the boot sector

  // Shrink by 8 MiB; a refused commit changes nothing.
  const uint64_t newSectors = (data.totalClusters - 2048) * 8;
  {
    FaultGuard fault(platform::Fault::RefuseShrinkCommit);
    ASSERT_TRUE(v.shrinkPrepare(newSectors)) << platform::lastError();
    EXPECT_FALSE(v.shrinkCommit());
  }
  ASSERT_TRUE(v.shrinkPrepare(newSectors)) << platform::lastError();
  ASSERT_TRUE(v.shrinkCommit()) << platform::lastError();
  // As on Windows the new size counts the backup boot sector in the last
  // sector, so the file system keeps one cluster less than the sectors give.
  platform::NtfsVolumeData after;
  ASSERT_TRUE(v.ntfsVolumeData(after));
  EXPECT_EQ(after.totalClusters, data.totalClusters - 2049);

  // The partition follows, one cluster further. The shrunk file system reads
  // back clean (no check mark left by the resize) with its file.
  ASSERT_TRUE(v.growPartition(1, -static_cast<int64_t>(2049 * 4096))) << platform::lastError();
  EXPECT_EQ(disktest::sfdiskPartitions(img.path),
            (std::vector<std::string>{"start=        2048, size=      114679, type=7"}));
  testsupport::LoopGuard shrunk(img.path, kStart * 512, 114679ull * 512, true);
  info = testsupport::runTool("ntfsinfo", {"-m", shrunk.path()}).output;
  EXPECT_NE(info.find("Volume Size in Clusters: 14334\n"), std::string::npos) << info;
  EXPECT_EQ(testsupport::runTool("ntfscat", {shrunk.path(), "kept.txt"}).output, "kept");
  EXPECT_FALSE(v.growPartition(1, -static_cast<int64_t>(kSectors * 512)));
  EXPECT_FALSE(v.growPartition(4, 4096));
}

// A process that dies with a stick attached and a volume mounted leaves
// neither behind: loop devices clear themselves, the watcher unmounts.
TEST(Cleanup, ACrashedProcessLeavesNothing) {
  Image img(64 * kMiB);
  img.partition("label: dos\nstart=2048, type=7\n");
  img.format(2048, 131072 - 2048, FileSystem::Ntfs);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int n = platform::attachVirtualStick(img.path);
    platform::PartitionFiles files = platform::PartitionFiles::open(n, 1);
    bool mounted = files.writeFile("x.txt", "x", platform::FileCreation::CreateAlways);
    raise(mounted ? SIGKILL : SIGTERM);  // no exit handlers run
    _exit(1);
  }
  testsupport::ProcessGuard guard(child);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.reset(-1);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child did not get to mount";

  const std::string run = platform::detail::runDirectoryOf(child);
  bool clean = false;
  for (int i = 0; i < 100 && !clean; ++i) {
    platform::sleepMs(100);
    struct stat st {};
    clean = testsupport::loopDevicesBackedUnder(img.dir.path()).empty() &&
            testsupport::mountsUnder(run).empty() && stat(run.c_str(), &st) != 0;
  }
  EXPECT_TRUE(clean);
}

// Links planted where the run directory goes, before the program starts
// (in /tmp, where it used to be, and in its private place), are never
// followed: mount points and state land in a directory of the program's own.
TEST(Cleanup, PlantedRunDirectoryLinksAreNotFollowed) {
  Image img(64 * kMiB);
  img.partition("label: dos\nstart=2048, type=7\n");
  img.format(2048, 131072 - 2048, FileSystem::Ntfs);
  ASSERT_FALSE(platform::detail::runDirectory().empty());  // the private base exists
  const std::string target = img.dir.file("target");
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  mkdir("/tmp/vostrel-run", 0755);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[1]);
    char go = 0;
    if (read(pipeFds[0], &go, 1) != 1) _exit(3);
    int n = platform::attachVirtualStick(img.path);
    platform::PartitionFiles files = platform::PartitionFiles::open(n, 1);
    bool written = files.writeFile("x.txt", "x", platform::FileCreation::CreateAlways);
    platform::detachAllVirtualSticks();  // routes finished; the watcher removes the run directory
    _exit(written ? 0 : 2);
  }
  testsupport::ProcessGuard guard(child);
  close(pipeFds[0]);
  std::string runDir = platform::detail::runDirectoryOf(child);
  runDir.pop_back();
  const std::string oldPlace = "/tmp/vostrel-run/" + std::to_string(child);
  EXPECT_EQ(symlink(target.c_str(), oldPlace.c_str()), 0);
  EXPECT_EQ(symlink(target.c_str(), runDir.c_str()), 0);
  ASSERT_EQ(write(pipeFds[1], "g", 1), 1);
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.reset(-1);
  unlink(oldPlace.c_str());
  unlink(runDir.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(testsupport::mountsUnder(target).empty());
  DIR* d = opendir(target.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> left;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') left.push_back(e->d_name);
  closedir(d);
  EXPECT_TRUE(left.empty()) << left.front();
  struct stat st {};
  EXPECT_EQ(stat((target + "/mounts").c_str(), &st), -1);
}
