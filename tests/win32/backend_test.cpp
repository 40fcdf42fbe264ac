// The Windows backend under wine: what it hands outside programs, how it
// guards disks, and the disk rules it keeps for a file-backed stick.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "disk/disk_drive.h"
#include "maker/iso_unpack.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_runs.h"
#include "platform/stick_hold.h"
#include "platform/system.h"
#include "platform/virtual_stick.h"
#include "platform/win32/win_text.h"

namespace {

// Checks the Windows backend from outside by the traces it leaves. Programs it starts are replaced
// by a recorder whose text file is read back, and disks are replaced by image files. A disk test
// makes a folder with scratch, fills an image with zeros, attaches it with attachVirtualStick,
// opens the returned number as a disk, then detaches it and deletes the image. The recorder and
// the stick lister must lie beside the test program. Environment variables and the run listener
// belong to the whole process, so a test that sets one takes it back before it ends.
std::string systemFolder() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, MAX_PATH);  // ASCII on every Windows
  return dir;
}

// The record a stand-in wrote: its command line, then one argument a line.
std::vector<std::string> readRecord(const std::string& path) {
  // A file that cannot be opened gives an empty list, so callers check the count before they
  // index. An empty argument was written as an empty line and still counts as one entry. An
  // argument holding a line feed would come back as two entries, so the tests use none.
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string recorder() { return platform::executableDirectory() + "arg_recorder.exe"; }

// A fresh folder under the temporary one, with spaces and non-ASCII in its name.
std::string scratch(const std::string& name) {
  // The closing backslash lets callers append a file name directly. The result of createDirectory
  // is not looked at: if the folder could not be made, the caller's first file operation in it
  // fails instead.
  const std::string dir = platform::tempDirectory() + name + "\\";
  platform::createDirectory(dir);
  return dir;
}

TEST(OutsidePrograms, ArgumentsArriveAsGiven) {
  // The words are picked for the quoting rules: backslashes count double only in front of a quote,
  // a trailing backslash would swallow a closing quote, an empty word vanishes unless quoted, and
  // a tab splits words as a space does.
  const std::vector<std::string> args = {
      "plain",     "two words",   "say \"hi\"", "C:\\dir with space\\", "back\\\\slash\\\"quote",
      "",          "tab\there",   "下载\\文件.iso", "-oC:\\a b\\",           "\\\\server\\share\\",
  };
  std::vector<platform::ProgramRun> runs;  // what a job log hears
  // The lambda holds a reference to the local runs, so the listener must not outlive this test.
  platform::setProgramRunListener([&runs](const platform::ProgramRun& run) { runs.push_back(run); });
  const platform::ProcessResult r = platform::runProgram(recorder(), args, 30000);
  // A program that cannot be started is reported to the listener too. That is why two runs are
  // expected below, the second with started false and the program's name in its error.
  EXPECT_FALSE(platform::runProgram("no-such-program.exe", {}, 30000).started);
  // Taken off before the first ASSERT, because a failing ASSERT returns at once and would leave a
  // listener pointing at a dead vector.
  platform::setProgramRunListener(nullptr);
  ASSERT_TRUE(r.started) << platform::lastError();
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].started);
  EXPECT_EQ(runs[0].exitCode, 0);
  EXPECT_EQ(runs[0].args, args);
  EXPECT_FALSE(runs[1].started);
  EXPECT_NE(runs[1].error.find("no-such-program.exe"), std::string::npos);
  const std::vector<std::string> got = readRecord(recorder() + ".txt");
  // The raw command line comes first and the arguments follow: ten arguments make eleven lines,
  // and argument i stands at i + 1.
  ASSERT_EQ(got.size(), args.size() + 1);
  EXPECT_EQ(got[0], platform::joinWindowsCommandLine(recorder(), args));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << "argument " << i;
}

TEST(OutsidePrograms, SevenZipGetsOneWordPerArgument) {
  // The recorder is copied under the name the unpacker looks for beside the program. It names its
  // record after its own path, so this copy writes 7z.exe.txt and leaves the record of
  // arg_recorder.exe alone.
  const std::string sevenZip = platform::executableDirectory() + "7z.exe";
  ASSERT_TRUE(platform::copyFile(recorder(), sevenZip, false)) << platform::lastError();
  const std::string dir = scratch("下载 dir");
  // This ISO is never created. The recorder opens none of its arguments and exits 0, which is
  // enough for unpackIsoBootFiles to report success.
  const std::string iso = dir + "Win 10.iso";
  const std::string target = dir + "boot files\\";
  ASSERT_TRUE(unpackIsoBootFiles(iso, target)) << platform::lastError();
  const std::vector<std::string> got = readRecord(sevenZip + ".txt");
  // The -- ends the switches, so what follows is taken as a file name even if it began with a
  // dash.
  const std::vector<std::string> want = {
      "x", "-o" + target, "-y", "-ssc-", "-i!boot/boot.sdi", "-i!efi/*", "-i!sources/*", "--", iso};
  ASSERT_EQ(got.size(), want.size() + 1);
  EXPECT_EQ(got[0], "\"" + sevenZip + "\" x \"-o" + dir + "boot files\\\\\" -y -ssc- -i!boot/boot.sdi "
                    "-i!efi/* -i!sources/* -- \"" + iso + "\"");
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i + 1], want[i]) << "argument " << i;
  platform::deleteFile(sevenZip);
}

// A partition is formatted through its volume's drive letter, which the
// backend finds itself: here the test's seam shows partition 1 of a
// file-backed stick as E:, as Windows would have mounted it.
TEST(OutsidePrograms, FormatRunsTheSystemToolWithItsLine) {
  // A 4 MiB image with the partition starting at 1 MiB leaves it 3 MiB, up to the last byte of the
  // image.
  constexpr uint32_t kSize = 4 << 20;
  constexpr uint64_t kStart = 1 << 20;
  const std::string image = scratch("下载 格式化") + "stick.img";
  {
    // The inner block closes this handle before the image is attached as a stick.
    platform::FileHandle f = platform::FileHandle::open(image, platform::FileCreation::CreateAlways, true);
    ASSERT_TRUE(f.isOpen()) << platform::lastError();
    std::vector<uint8_t> zero(kSize);
    uint32_t moved = 0;
    ASSERT_TRUE(f.write(zero.data(), kSize, &moved));
  }
  const int n = platform::attachVirtualStick(image);
  ASSERT_GE(n, 0) << platform::lastError();
  {
    DiskDrive drive;
    ASSERT_TRUE(drive.probe(n, true)) << platform::lastError();
    LayoutPlan plan;
    plan.table.resize(1);
    plan.table[0].start = kStart;
    plan.table[0].length = kSize - kStart;
    // Slots count from 1 while the table counts from 0, so table[0] is the partition that
    // formatPartition(1) addresses below.
    plan.table[0].slot = 1;
    plan.table[0].type = 0x07;
    ASSERT_TRUE(drive.writeLayout(plan, true)) << platform::lastError();
  }
  // The value pairs a drive letter with the byte offset where its partition starts, here
  // E=1048576. It has to match the start written to the table for partition 1 to be found as E:.
  _putenv_s("VOSTREL_WINE_STICK_VOLUMES", ("E=" + std::to_string(kStart)).c_str());

  // The stand-in lies in the system folder; one beside the program must not
  // be the one that runs.
  const std::string system = systemFolder() + "\\format.com";
  // Windows looks in the starting program's own folder before the system folder when it is given a
  // bare name. A copy here would therefore run if the backend did not settle the path itself.
  const std::string beside = platform::executableDirectory() + "format.com";
  ASSERT_TRUE(platform::copyFile(recorder(), system, false)) << platform::lastError();
  ASSERT_TRUE(platform::copyFile(recorder(), beside, false)) << platform::lastError();
  // Records left by an earlier run are removed first. An old one beside the program would fail the
  // check at the end, and an old one in the system folder could pass for a fresh one.
  platform::deleteFile(system + ".txt");
  platform::deleteFile(beside + ".txt");
  // The recorder overwrites its record on each start, so the line read in a pass belongs to that
  // pass. The stick is probed anew each time with a DiskDrive of its own.
  for (bool fat32 : {false, true}) {
    DiskDrive drive;
    ASSERT_TRUE(drive.probe(n, true)) << platform::lastError();
    ASSERT_TRUE(drive.formatPartition(1, fat32)) << platform::lastError();
    const std::vector<std::string> got = readRecord(system + ".txt");
    ASSERT_FALSE(got.empty());
    // The command line carries the bare name format.com, although the file that runs is the one in
    // the system folder. The record's location proves which file ran, not its first word.
    EXPECT_EQ(got[0], fat32 ? "format.com E: /Q /FS:FAT32 /y" : "format.com E: /Q /FS:NTFS /y");
  }
  EXPECT_FALSE(platform::fileExists(beside + ".txt"));
  _putenv_s("VOSTREL_WINE_STICK_VOLUMES", "");
  EXPECT_TRUE(platform::detachVirtualStick(n));
  platform::deleteFile(system);
  platform::deleteFile(beside);
  platform::deleteFile(image);
}

TEST(DiskGuard, SystemDisksAreNeverOpenedForWriting) {
  // Wine's disks answer no storage query: nothing says they are USB sticks.
  int seen = 0;
  for (int n = 0; n < platform::kMaxPhysicalDrives; ++n) {
    // Numbers with no disk behind them are skipped. A disk that does open for reading must then
    // refuse both kinds of write access and a hold.
    if (!platform::DiskHandle::open(n, platform::DiskAccess::Read).isOpen()) continue;
    ++seen;
    for (auto access : {platform::DiskAccess::ReadWrite, platform::DiskAccess::All})
      EXPECT_FALSE(platform::DiskHandle::open(n, access).isOpen()) << "disk " << n;
    EXPECT_FALSE(platform::StickHold::acquire(n).isHeld()) << "disk " << n;
  }
  // Nor through the back door of a virtual stick.
  for (const char* device : {"\\\\.\\PhysicalDrive0", "//./PhysicalDrive0", "\\\\?\\PhysicalDrive0", "C:",
                             "\\\\.\\C:", "C:\\windows"})
    EXPECT_LT(platform::attachVirtualStick(device), 0) << device;
  // Without this count the test would pass on a system where no disk opens at all, having checked
  // nothing in the loop.
  EXPECT_GT(seen, 0) << "no disk to try";
}

TEST(FileBackedStick, KeepsTheRulesOfADisk) {
  constexpr uint32_t kSize = 1 << 20;
  const std::string image = scratch("下载") + "rules.img";
  {
    platform::FileHandle f = platform::FileHandle::open(image, platform::FileCreation::CreateAlways, true);
    ASSERT_TRUE(f.isOpen()) << platform::lastError();
    std::vector<uint8_t> zero(kSize);
    uint32_t moved = 0;
    ASSERT_TRUE(f.write(zero.data(), kSize, &moved));
  }
  const int n = platform::attachVirtualStick(image);
  ASSERT_GE(n, 0) << platform::lastError();
  {
    platform::DiskHandle disk =
        platform::DiskHandle::open(n, platform::DiskAccess::ReadWrite, platform::kOpenNoBuffering);
    ASSERT_TRUE(disk.isOpen()) << platform::lastError();
    platform::DeviceDescriptor d;
    uint64_t size = 0;
    ASSERT_TRUE(disk.queryDescriptor(d) && disk.queryDiskSize(size));
    EXPECT_EQ(d.busType, platform::kBusTypeUsb);
    EXPECT_TRUE(d.removableMedia);
    EXPECT_EQ(size, kSize);

    // Aligned to 4096 because the handle is opened without buffering, where Windows may demand
    // aligned memory. The refusals below then come from length, place and range, not from the
    // buffer's address.
    alignas(4096) static uint8_t buffer[4096];
    uint32_t moved = 0;
    EXPECT_FALSE(disk.write(buffer, 100, &moved)) << "a part of a sector";
    // The seek's result is not checked, so it is the write itself that must refuse the odd offset.
    disk.seek(100);
    EXPECT_FALSE(disk.write(buffer, 512, &moved)) << "a sector at an odd place";
    disk.seek(kSize - 512);
    // From 1048064, 1024 bytes would end 512 past the image. The write is refused as a whole,
    // while the read of the same range below succeeds with the 512 bytes that exist.
    EXPECT_FALSE(disk.write(buffer, 1024, &moved)) << "past the end";
    disk.seek(kSize - 512);
    ASSERT_TRUE(disk.read(buffer, 1024, &moved));
    EXPECT_EQ(moved, 512u) << "a read stops at the end";

    std::memset(buffer, 0xA5, 512);
    disk.seek(kSize - 512);
    ASSERT_TRUE(disk.write(buffer, 512, &moved));
    EXPECT_EQ(moved, 512u);
    // The read lands one byte into a plain array, so the caller's buffer has no alignment to rely
    // on. Bytes 1 and 512 are the first and last of the sector.
    uint8_t unaligned[513];
    disk.seek(kSize - 512);
    ASSERT_TRUE(disk.read(unaligned + 1, 512, &moved));
    EXPECT_EQ(unaligned[1], 0xA5);
    EXPECT_EQ(unaligned[512], 0xA5);
  }
  // Asked of the file itself after the disk handle is closed, so a refused write that had still
  // lengthened the image would show here.
  uint64_t size = 0;
  ASSERT_TRUE(platform::regularFileSize(image, &size));
  EXPECT_EQ(size, kSize) << "the image never grows";
  EXPECT_TRUE(platform::detachVirtualStick(n));
  platform::deleteFile(image);
}

// A stick pulled mid-job: Windows' codes for a device gone, and for a
// file-backed stick an image that shrank or went, are a stick removed, not a
// short table or a read at the end.
TEST(StickGone, WindowsCodesSayWhatHappened) {
  using platform::FailureKind;
  const std::pair<DWORD, FailureKind> cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, FailureKind::StickRemoved}, {platform::detail::kErrorNoSuchDevice, FailureKind::StickRemoved},
      {ERROR_NOT_READY, FailureKind::StickRemoved},           {ERROR_WRITE_PROTECT, FailureKind::WriteProtected},
      {ERROR_DISK_FULL, FailureKind::NoRoom},                 {ERROR_SHARING_VIOLATION, FailureKind::InUse},
      {ERROR_CRC, FailureKind::DeviceError},                  {ERROR_FILE_NOT_FOUND, FailureKind::Unknown},
  };
  for (const auto& c : cases) {
    // Sets the thread's error code that failWin32 turns into a kind and a text. No other call may
    // come between the two, as it could replace the code.
    SetLastError(c.first);
    platform::detail::failWin32("write sectors 0+1");
    EXPECT_EQ(platform::lastErrorKind(), c.second) << c.first;
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the step's name.
    EXPECT_EQ(platform::lastError().rfind("write sectors 0+1: ", 0), 0u) << platform::lastError();
  }
}

TEST(StickGone, AFileBackedStickWhoseImageShrankOrWent) {
  constexpr uint32_t kSize = 4 << 20;
  const std::string image = scratch("下载 拔出") + "stick.img";
  {
    platform::FileHandle f = platform::FileHandle::open(image, platform::FileCreation::CreateAlways, true);
    ASSERT_TRUE(f.isOpen()) << platform::lastError();
    std::vector<uint8_t> zero(kSize);
    uint32_t moved = 0;
    ASSERT_TRUE(f.write(zero.data(), kSize, &moved));
  }
  const int n = platform::attachVirtualStick(image);
  ASSERT_GE(n, 0) << platform::lastError();
  // Opened while the image is whole and kept open across the shrinking, so the steps below run on
  // a handle that was good when it was made.
  platform::DiskHandle disk = platform::DiskHandle::open(n, platform::DiskAccess::ReadWrite);
  ASSERT_TRUE(disk.isOpen()) << platform::lastError();

  // Pulled: the image shrinks under the open handle.
  {
    // The stick's handle is still open for reading and writing, so this open has to share both or
    // Windows refuses it.
    HANDLE h = CreateFileW(platform::detail::widen(image).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    // Cutting at 512 leaves sector 0 in place. The write to sector 0 would still fit and the read
    // of 1024 would still find 512 bytes, yet both must fail as a stick removed, not end as a
    // success or a short read.
    at.QuadPart = 512;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
  }
  alignas(4096) static uint8_t buffer[4096];
  uint32_t moved = 0;
  platform::DriveLayout layout;
  uint64_t size = 0;
  // The lambdas refer to the locals above and run later, in the loop. A step fails if either its
  // seek or its transfer fails.
  const std::pair<const char*, std::function<bool()>> steps[] = {
      {"read", [&] { return disk.seek(0) && disk.read(buffer, 1024, &moved); }},
      {"write", [&] { return disk.seek(0) && disk.write(buffer, 512, &moved); }},
      {"flush", [&] { return disk.flush(); }},
      {"size", [&] { return disk.queryDiskSize(size); }},
      {"table read", [&] { return disk.getLayout(layout); }},
      {"table write", [&] { return disk.createDisk(0x12345678); }},
  };
  for (const auto& step : steps) {
    // The step has to run before the two checks below, which read the error it left.
    EXPECT_FALSE(step.second()) << step.first;
    EXPECT_EQ(platform::lastErrorKind(), platform::FailureKind::StickRemoved) << step.first << ": " << platform::lastError();
    EXPECT_NE(platform::lastError().find("the stick is gone"), std::string::npos) << platform::lastError();
  }
  disk.close();

  // The number is still attached, but a new open must also notice that the image is shorter than
  // it was.
  EXPECT_FALSE(platform::DiskHandle::open(n, platform::DiskAccess::Read).isOpen());
  EXPECT_EQ(platform::lastErrorKind(), platform::FailureKind::StickRemoved) << platform::lastError();
  // Taken away altogether.
  ASSERT_TRUE(platform::deleteFile(image));
  EXPECT_FALSE(platform::DiskHandle::open(n, platform::DiskAccess::Read).isOpen());
  EXPECT_EQ(platform::lastErrorKind(), platform::FailureKind::StickRemoved) << platform::lastError();
  EXPECT_TRUE(platform::detachVirtualStick(n));
}

// A program we start takes over a file-backed stick under its number only
// from us, alive, with the image's handle we let it inherit; the same text
// planted in its environment by anyone else makes no disk of anything.
TEST(FileBackedStick, IsHandedDownOnlyByTheLiveParent) {
  const std::string lister = platform::executableDirectory() + "stick_lister.exe";
  const std::string image = scratch("下载 交接") + "stick.img";
  {
    platform::FileHandle f = platform::FileHandle::open(image, platform::FileCreation::CreateAlways, true);
    ASSERT_TRUE(f.isOpen()) << platform::lastError();
    std::vector<uint8_t> zero(1 << 20);
    uint32_t moved = 0;
    ASSERT_TRUE(f.write(zero.data(), static_cast<uint32_t>(zero.size()), &moved));
  }
  const int n = platform::attachVirtualStick(image);
  ASSERT_GE(n, 0) << platform::lastError();
  platform::ProcessResult r = platform::runProgram(lister, {}, 60000);
  ASSERT_TRUE(r.started) << platform::lastError();
  // The match is exact, so this must be the one stick the child knows; one left attached by an
  // earlier test would add a line. The child's text-mode output turns the line feed into \r\n.
  EXPECT_EQ(r.output, std::to_string(n) + " " + image + "\r\n");
  // Detached before the planting, so a stick the lister printed afterwards could come only from
  // the planted text.
  ASSERT_TRUE(platform::detachVirtualStick(n));

  // Planted: our true stamp with a handle value of no file the child holds;
  // the stamp of a process that is not its parent.
  FILETIME created{}, unused{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused));
  // The stamp is the process number, a dot and the creation time joined into 64 bits: high part 1
  // and low part 2 give 4294967298. Windows reuses process numbers, and the creation time tells
  // two holders of the same number apart.
  const std::string stamp = std::to_string(GetCurrentProcessId()) + "." +
      std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  // The fields are parted by tabs: disk number, the word stick, handle value, stamp of the giver,
  // image path. The first line has the right stamp and a wrong handle, the second a wrong stamp.
  const std::vector<std::string> planted = {
      std::to_string(n) + "\tstick\t4\t" + stamp + "\t" + image,
      std::to_string(n) + "\tstick\t1234\t1.1\t" + image,
  };
  for (const std::string& line : planted) {
    ASSERT_TRUE(SetEnvironmentVariableA("VOSTREL_DISK_NUMBERS", line.c_str()));
    r = platform::runProgram(lister, {}, 60000);
    // Must hold before the output is judged, since a child that never started would also print
    // nothing.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output, "") << line;
  }
  // A null value removes the variable, so children started later do not inherit the planted line.
  SetEnvironmentVariableA("VOSTREL_DISK_NUMBERS", nullptr);
  platform::deleteFile(image);
}

TEST(ReadOnlyFile, RefusesFoldersAndStopsAtTheEnd) {
  const std::string dir = scratch("下载 只读");
  EXPECT_FALSE(platform::ReadOnlyFile::open(dir).isOpen()) << "a folder";
  EXPECT_FALSE(platform::ReadOnlyFile::open("\\\\.\\PhysicalDrive0").isOpen()) << "a disk";
  const std::string path = dir + "five.bin";
  {
    platform::FileHandle f = platform::FileHandle::open(path, platform::FileCreation::CreateAlways, true);
    uint32_t moved = 0;
    ASSERT_TRUE(f.write("01234", 5, &moved));
  }
  platform::ReadOnlyFile f = platform::ReadOnlyFile::open(path);
  ASSERT_TRUE(f.isOpen()) << platform::lastError();
  EXPECT_EQ(f.size(), 5u);
  char buffer[8] = {};
  size_t got = 0;
  // Five bytes less an offset of 3 leave 2, so a request for 8 succeeds with a short count. From
  // offset 9, past the end, the read still succeeds with a count of 0: the end shows in got, not
  // in the result.
  ASSERT_TRUE(f.readAt(3, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, got), "34");
  ASSERT_TRUE(f.readAt(9, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  f.close();
  platform::deleteFile(path);
}

}  // namespace
