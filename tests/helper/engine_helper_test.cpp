// The engine helper as the window meets it: started with its end of a packet
// socket as standard input, spoken to in whole messages with descriptors
// along. Every refusal must come with a reason, leave the disk as it was
// and leave the helper serving the next request.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disk/make_journal.h"
#include "maker/engine_protocol.h"
#include "maker/make_error.h"
#include "platform/engine_channel.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/virtual_stick.h"
#include "tests/hostile/hostile_client.h"
#include "tests/make/make_test_support.h"

using engine::Command;
using engine::Reply;
using engine::ReplyKind;
using engine::Request;
using platform::EngineChannel;
using platform::PassedFile;

namespace {

class Helper {
 public:
  explicit Helper(int idleSeconds = 120)
      : channel_(EngineChannel::start({ENGINE_HELPER, "--idle-seconds", std::to_string(idleSeconds)})) {}
  ~Helper() { channel_.close(10000); }

  EngineChannel& channel() { return channel_; }

  // One raw message out, one decoded reply back.
  Reply ask(const std::string& bytes, const PassedFile* file = nullptr) {
    Reply reply;
    if (!channel_.send(bytes, file)) {
      reply.reason = "not sent";
      return reply;
    }
    std::string answer;
    std::vector<PassedFile> files;
    if (channel_.receive(&answer, engine::kMaxReplyBytes, &files, 120000) != EngineChannel::Received::Message) {
      reply.reason = "no answer";
      return reply;
    }
    std::string why;
    EXPECT_TRUE(engine::decodeReply(answer, &reply, &why)) << why;
    return reply;
  }
  Reply ask(const Request& request, const PassedFile* file = nullptr) {
    return ask(engine::encodeRequest(request), file);
  }

  // Still serving: a poll is answered with a status.
  bool serves() { return ask(Request{Command::Poll}).kind == ReplyKind::Status; }

  int attach(const std::string& image) {
    PassedFile file = PassedFile::openForWriting(image);
    const Reply r = ask(Request{Command::AttachStick}, &file);
    EXPECT_EQ(r.kind, ReplyKind::Attached) << r.reason;
    return r.kind == ReplyKind::Attached ? r.diskNumber : -1;
  }

 private:
  EngineChannel channel_;
};

// A make that names its stick by number, device or both, and says nothing
// of who the stick is.
Request make(int disk, const std::string& devicePath = std::string()) {
  Request r(Command::StartMake);
  r.stick.diskNumber = disk;
  r.stick.devicePath = devicePath;
  return r;
}

// A make of the virtual stick over that image, as the window chose it: the
// place as given and who the stick is (its size, the image file).
Request chosen(int disk, const std::string& image, const std::string& devicePath = std::string()) {
  Request r = make(disk, devicePath);
  struct stat st {};
  EXPECT_EQ(stat(image.c_str(), &st), 0) << image;
  r.stick.sizeBytes = static_cast<uint64_t>(st.st_size);
  r.stick.imageDevice = static_cast<uint64_t>(st.st_dev);
  r.stick.imageFile = static_cast<uint64_t>(st.st_ino);
  return r;
}

Request withCommand(Request r, Command command) {
  r.command = command;
  return r;
}

std::string firstMiBDigest(const std::string& device) {
  const testsupport::ToolResult r =
      testsupport::runTool("sh", {"-c", "head -c 1048576 \"$0\" | sha256sum", device});
  return r.output;
}

class EngineHelperTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  maketest::PrivateTempDir temp{dir.path()};
  const std::string img = dir.file("stick.img");

  // A stick as it comes from the shop, attached by the helper: its number
  // there, -1 when it could not be made or attached.
  int attachShopStick(Helper& helper) {
    if (!maketest::makeShopStick(img, 2 * maketest::kGiB)) return -1;
    return helper.attach(img);
  }
};

// Anything that is not exactly one request is refused with a reason, and the
// next request is served as if nothing had come.
TEST_F(EngineHelperTest, MalformedAndOversizedRequestsAreRefusedAndTheHelperGoesOn) {
  Helper helper;
  ASSERT_TRUE(helper.serves());
  const std::string makeRequest = engine::encodeRequest(make(1));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", std::string()},
      {"unknown command", std::string(1, '\x42')},
      {"reply kind sent as a request", std::string(1, '\x81')},
      {"make cut short", makeRequest.substr(0, 4)},
      {"make with a byte too many", makeRequest + "x"},
      {"poll with a tail", std::string("\x05\x00", 2)},
      {"mode neither standard nor lossless", std::string("\x02\x07\x01\x00\x00\x00\x00", 7)},
      {"disk number below -1", std::string("\x03\xfe\xff\xff\xff\x00", 6)},
      {"neither disk number nor device", std::string("\x03\xff\xff\xff\xff\x00", 6)},
      {"device path longer than it says", std::string("\x03\xff\xff\xff\xff\x09/dev/sdb", 14)},
      {"device path outside /dev", engine::encodeRequest(make(-1, "/etc/passwd"))},
      {"device path with a zero byte", engine::encodeRequest(make(-1, std::string("/dev/sdb\0x", 10)))},
      {"one byte over the bound", std::string(engine::kMaxRequestBytes + 1, '\x05')},
      {"a megabyte", std::string(1 << 20, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = helper.ask(c.bytes);
    EXPECT_EQ(r.kind, ReplyKind::Refused);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_TRUE(helper.serves());
  }
  // A file along with a request that takes none is refused too (and closed).
  PassedFile stray = PassedFile::openForReading(maketest::demoPackage());
  EXPECT_EQ(helper.ask(Request{Command::Poll}, &stray).kind, ReplyKind::Refused);
  EXPECT_TRUE(helper.serves());
}

// The package must be a plain file the window opened for reading: a folder,
// a pipe, a device, a socket or a bare path never reach the engine, and the
// stick stays byte for byte as it was.
TEST_F(EngineHelperTest, APackageThatIsNoPlainFileIsRefusedAndTheStickUntouched) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  const std::string before = maketest::imageDigest(img);

  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  close(sockets[1]);
  struct Case {
    const char* name;
    PassedFile file;
    const char* kindWord;  // what the reason must call it
  };
  std::vector<Case> cases;
  cases.push_back({"folder", PassedFile::openForReading(dir.path()), "文件夹"});
  cases.push_back({"fifo", PassedFile::openForReading(fifo), "管道"});
  cases.push_back({"device", PassedFile::openForReading("/dev/zero"), "设备"});
  cases.push_back({"socket", PassedFile::adopt(sockets[0]), "套接字"});
  cases.push_back({"bare path", PassedFile::adopt(open(maketest::demoPackage().c_str(), O_PATH | O_CLOEXEC)),
                   "路径"});
  cases.push_back({"opened for writing only",
                   PassedFile::adopt(open(dir.file("w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), "读取"});
  // Plain files of the kernel's file systems, read as root would see them.
  cases.push_back({"a file of /proc", PassedFile::openForReading("/proc/kallsyms"), "特殊文件"});
  cases.push_back({"a file of /sys", PassedFile::openForReading("/sys/kernel/notes"), "特殊文件"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.file.isOpen());
    const Reply r = helper.ask(make(disk), &c.file);
    EXPECT_EQ(r.kind, ReplyKind::Refused);
    EXPECT_NE(r.reason.find(c.kindWord), std::string::npos) << r.reason;
    EXPECT_TRUE(helper.serves());
  }
  // And a make with no package at all.
  EXPECT_EQ(helper.ask(make(disk)).kind, ReplyKind::Refused);
  // A stick image the window could only read is not attached.
  PassedFile readOnlyImage = PassedFile::openForReading(img);
  EXPECT_EQ(helper.ask(Request{Command::AttachStick}, &readOnlyImage).kind, ReplyKind::Refused);
  EXPECT_TRUE(helper.serves());
  EXPECT_EQ(maketest::imageDigest(img), before);
}

// A disk the helper does not list as a stick (the system disk, a number no
// disk has) is refused for every job, by number or by device, and not
// written.
TEST_F(EngineHelperTest, TheSystemDiskIsRefusedForEveryJob) {
  std::vector<platform::detail::DiskInfo> fixed;
  for (const platform::detail::DiskInfo& d : platform::detail::listDisks())
    if (!d.writable() && d.sysName.compare(0, 4, "loop") != 0) fixed.push_back(d);
  ASSERT_FALSE(fixed.empty()) << "no system disk to try";
  Helper helper;
  PassedFile package = PassedFile::openForReading(maketest::demoPackage());
  ASSERT_TRUE(package.isOpen());
  for (const platform::detail::DiskInfo& d : fixed) {
    SCOPED_TRACE(d.devicePath);
    const std::string before = firstMiBDigest(d.devicePath);
    Request lossless = make(d.number);
    lossless.standard = false;
    for (const Request& byNumberOrPath : {make(d.number), make(-1, d.devicePath)}) {
      for (const Request& r : {byNumberOrPath, lossless, withCommand(byNumberOrPath, Command::StartReset),
                               withCommand(byNumberOrPath, Command::Verify)}) {
        const bool file = engine::carriesFile(r.command);
        const Reply reply = helper.ask(r, file ? &package : nullptr);
        EXPECT_EQ(reply.kind, ReplyKind::Refused);
        EXPECT_NE(reply.reason.find("不是可移动U盘"), std::string::npos) << reply.reason;
        EXPECT_TRUE(helper.serves());
      }
    }
    EXPECT_EQ(firstMiBDigest(d.devicePath), before);
  }
  EXPECT_EQ(helper.ask(make(4000), &package).kind, ReplyKind::Refused);
}

// The window names its choice by the device path from its own listing,
// made as the user; the helper takes only a device it lists itself, by its
// exact name. A loop device another run attached, another spelling of the
// helper's own stick, or a path and number naming two sticks are refused
// with a reason, and neither image is written.
TEST_F(EngineHelperTest, AChoiceWhoseDeviceTheHelperDoesNotListIsRefused) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  const Reply listed = helper.ask(Request{Command::List});
  ASSERT_EQ(listed.kind, ReplyKind::Sticks);
  ASSERT_EQ(listed.sticks.size(), 1u);
  const std::string own = listed.sticks[0].devicePath;
  // A virtual stick of this test's process, not of the helper.
  const std::string otherImg = dir.file("other.img");
  ASSERT_TRUE(maketest::makeShopStick(otherImg, 2 * maketest::kGiB));
  const int otherDisk = platform::attachVirtualStick(otherImg);
  ASSERT_GE(otherDisk, 0);
  platform::detail::DiskInfo other;
  ASSERT_TRUE(platform::detail::findDisk(otherDisk, other));
  const std::string before = maketest::imageDigest(img);
  const std::string otherBefore = maketest::imageDigest(otherImg);

  PassedFile package = PassedFile::openForReading(maketest::demoPackage());
  struct Case {
    const char* name;
    Request request;
    const char* why;
  } cases[] = {
      {"another run's virtual stick", make(-1, other.devicePath), "不是可移动U盘"},
      {"the helper's stick by another spelling", make(-1, "/dev/./" + own.substr(5)), "不是可移动U盘"},
      {"path and number of two sticks", make(disk + 1, own), "不是同一个U盘"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Request& r : {c.request, withCommand(c.request, Command::StartReset)}) {
      const Reply reply = helper.ask(r, engine::carriesFile(r.command) ? &package : nullptr);
      EXPECT_EQ(reply.kind, ReplyKind::Refused);
      EXPECT_NE(reply.reason.find(c.why), std::string::npos) << reply.reason;
      EXPECT_TRUE(helper.serves());
    }
  }
  EXPECT_TRUE(platform::detachVirtualStick(otherDisk));
  EXPECT_EQ(maketest::imageDigest(img), before);
  EXPECT_EQ(maketest::imageDigest(otherImg), otherBefore);
}

#ifdef SEEN_STICKS_AS_USER
// The window's list at start is built as the user, without the helper: a
// virtual stick the helper attached shows as a USB stick with its maker,
// model, device and what is on it (read from the user's own image), and a
// list that finds no stick of its window's own helper starts none.
TEST_F(EngineHelperTest, TheListAsTheUserShowsTheHelpersStickWithoutAskingIt) {
  Helper helper;
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  // The user's image in a folder the user may enter.
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(img.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(img.c_str(), 0600), 0);
  ASSERT_GE(helper.attach(img), 0);
  const Reply listed = helper.ask(Request{Command::List});
  ASSERT_EQ(listed.kind, ReplyKind::Sticks);
  ASSERT_EQ(listed.sticks.size(), 1u);

  const std::string marker = dir.file("helper-started");
  const testsupport::ToolResult r = testsupport::runTool(
      "setpriv", {"--reuid=nobody", "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", "env", "-i",
                  "PATH=/usr/bin:/bin", "HOME=" + dir.path(), SEEN_STICKS_AS_USER, marker});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("uid " + std::to_string(nobody->pw_uid) + "\n"), std::string::npos) << r.output;
  // "seen, number, device, vendor, model, image, bytes, attached by, virtual, partitions"
  const std::string expected = "\t" + listed.sticks[0].devicePath + "\tVostrel\tVirtual Stick\t" + img + "\t" +
                               std::to_string(2 * maketest::kGiB) + "\t" +
                               std::to_string(helper.channel().programId()) + "\t1\t1:1048576:FAT32:STICK\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << "no line ending in " << expected << " in\n" << r.output;
  // Another run's virtual stick is not offered by a window, and listing
  // started no helper.
  EXPECT_EQ(r.output.find("window\t" + listed.sticks[0].devicePath), std::string::npos) << r.output;
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "listing started the helper";
  EXPECT_TRUE(helper.serves());
}
#endif

// A stick a lossless make left half-way (its journal on the stick, the make
// gone) gets its own table back before any job the helper starts on it,
// and that job is refused: the stick is no longer what the user chose from.
TEST_F(EngineHelperTest, AHalfMadeStickGetsItsTableBackAndTheJobWaits) {
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  const std::vector<maketest::Partition> shop = maketest::readTable(img);
  ASSERT_EQ(shop.size(), 1u);
  const int fd = open(img.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint8_t mbr[512];
  ASSERT_EQ(pread(fd, mbr, 512, 0), 512);
  // The journal keeps the table as the shop made it, written by a make
  // whose process has ended...
  journal::MakeJournal kept;
  kept.diskSize = 2 * maketest::kGiB;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  kept.writer = static_cast<uint32_t>(gone);
  kept.table.style = platform::PartitionStyle::Mbr;
  kept.table.mbrSignature = static_cast<uint32_t>(mbr[440] | mbr[441] << 8 | mbr[442] << 16 | mbr[443] << 24);
  platform::LayoutRecord record;
  record.startOffset = shop[0].start * 512;
  record.length = shop[0].size * 512;
  record.partitionNumber = 1;
  record.type = static_cast<uint8_t>(shop[0].type);
  kept.table.records = {record, platform::LayoutRecord(), platform::LayoutRecord(), platform::LayoutRecord()};
  uint8_t sector[512] = {};
  ASSERT_TRUE(journal::encode(kept, sector));
  ASSERT_EQ(pwrite(fd, sector, 512, journal::kSector * 512), 512);
  // ...and the table the make left: the user's partition hidden.
  const uint8_t hidden = 0x1B;
  ASSERT_EQ(pwrite(fd, &hidden, 1, 446 + 4), 1);
  close(fd);
  ASSERT_EQ(maketest::readTable(img)[0].type, 0x1Bu);

  Helper helper;
  const int disk = helper.attach(img);
  ASSERT_GE(disk, 0);
  const Reply reply = helper.ask(withCommand(chosen(disk, img), Command::StartReset));
  EXPECT_EQ(reply.kind, ReplyKind::Refused);
  EXPECT_NE(reply.reason.find("无损制作没有完成"), std::string::npos) << reply.reason;
  EXPECT_TRUE(helper.serves());
  const std::vector<maketest::Partition> now = maketest::readTable(img);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].type, shop[0].type);
  EXPECT_EQ(now[0].start, shop[0].start);
  // Put right once: the next request goes on to the job.
  const Reply again = helper.ask(withCommand(chosen(disk, img), Command::StartReset));
  ASSERT_EQ(again.kind, ReplyKind::Started) << again.reason;
  Reply status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = helper.ask(Request{Command::Poll});
  } while (status.kind == ReplyKind::Status && status.job.state == JobState::Running && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(status.job.state, JobState::Succeeded) << status.job.reason;
}

// The whole road: the package crosses as a descriptor, the helper makes the
// stick, the polls carry step, percent and the ending, and verify reads the
// made stick back against the same descriptor's package.
TEST_F(EngineHelperTest, MakesAStickFromThePackageDescriptor) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  const Reply listed = helper.ask(Request{Command::List});
  ASSERT_EQ(listed.kind, ReplyKind::Sticks);
  ASSERT_EQ(listed.sticks.size(), 1u);
  EXPECT_EQ(listed.sticks[0].diskNumber, disk);
  // Who the stick is crosses too, for the window to name it.
  EXPECT_EQ(listed.sticks[0].vendor + " " + listed.sticks[0].model, "Vostrel Virtual Stick");
  EXPECT_EQ(listed.sticks[0].devicePath.compare(0, 9, "/dev/loop"), 0) << listed.sticks[0].devicePath;
  EXPECT_EQ(listed.sticks[0].imagePath, img);
  EXPECT_EQ(listed.sticks[0].sizeBytes, 2 * maketest::kGiB);

  // Named as the window names it, by its device.
  PassedFile package = PassedFile::openForReading(maketest::demoPackage());
  const Reply started = helper.ask(chosen(-1, img, listed.sticks[0].devicePath), &package);
  ASSERT_EQ(started.kind, ReplyKind::Started) << started.reason;
  ASSERT_EQ(started.started, StartResult::Started);
  // One job at a time.
  EXPECT_EQ(helper.ask(withCommand(make(disk), Command::StartReset)).kind, ReplyKind::Refused);

  Reply status;
  std::vector<std::string> steps;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Polled often enough to see the steps of a make that ends within a second.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = helper.ask(Request{Command::Poll});
    ASSERT_EQ(status.kind, ReplyKind::Status);
    if (steps.empty() || steps.back() != status.job.stepText) steps.push_back(status.job.stepText);
  } while (status.job.state == JobState::Running && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(status.job.state, JobState::Succeeded) << status.job.reason;
  EXPECT_FALSE(status.job.untouched);
  EXPECT_EQ(status.job.resultCode, 0);
  EXPECT_EQ(status.job.percent, 100);
  EXPECT_EQ(steps.back(), "完成");
  EXPECT_GE(steps.size(), 3u);

  PassedFile again = PassedFile::openForReading(maketest::demoPackage());
  const Reply verified = helper.ask(withCommand(chosen(disk, img), Command::Verify), &again);
  ASSERT_EQ(verified.kind, ReplyKind::Verified);
  EXPECT_EQ(verified.job.state, JobState::Succeeded) << verified.job.reason;
  EXPECT_EQ(maketest::readTable(img).size(), 2u);
}

// A job that refuses before its first write says so in its end, from its
// report, with the reason the window shows; the stick is as it was. The
// package is named as the window named it, never by the descriptor the
// helper reads it through.
TEST_F(EngineHelperTest, AJobRefusedBeforeItsFirstWriteEndsUntouched) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  const std::string before = maketest::imageDigest(img);
  const std::string junk = dir.file("ZQV");
  std::ofstream(junk, std::ios::binary) << std::string(4096, 'x');
  PassedFile package = PassedFile::openForReading(junk);
  Request make = chosen(disk, img);
  make.packageName = junk;
  ASSERT_EQ(helper.ask(make, &package).started, StartResult::Started);
  Reply status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = helper.ask(Request{Command::Poll});
  } while (status.job.state == JobState::Running && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(status.job.state, JobState::Failed);
  EXPECT_EQ(status.job.resultCode, MakePackageFailed);
  EXPECT_TRUE(status.job.untouched);
  // The kind of fault crosses to the window with the poll: the window's
  // advice (and whether it offers another make) is chosen from it.
  EXPECT_EQ(status.job.kind, platform::FailureKind::PackageBad);
  EXPECT_NE(status.job.reason.find("结果代码 21"), std::string::npos) << status.job.reason;
  EXPECT_NE(status.job.reason.find(junk), std::string::npos) << status.job.reason;
  EXPECT_EQ(status.job.reason.find("/proc/"), std::string::npos) << status.job.reason;
  // So does a verify against an empty one.
  const std::string empty = dir.file("empty ZQV");
  std::ofstream(empty, std::ios::binary).flush();
  Request verify = withCommand(make, Command::Verify);
  // Its name comes with what would start a line of its own or turn the
  // text around (a line separator, a right-to-left override, NEL, a byte
  // that is no UTF-8): each is shown as "?".
  verify.packageName = empty + "\xe2\x80\xa8x\xe2\x80\xae\xc2\x85\xff";
  PassedFile emptyPackage = PassedFile::openForReading(empty);
  const Reply verified = helper.ask(verify, &emptyPackage);
  ASSERT_EQ(verified.kind, ReplyKind::Verified) << verified.reason;
  EXPECT_EQ(verified.job.state, JobState::Failed);
  EXPECT_NE(verified.job.reason.find(empty + "?x???"), std::string::npos) << verified.job.reason;
  EXPECT_EQ(verified.job.reason.find("/proc/"), std::string::npos) << verified.job.reason;
  EXPECT_EQ(maketest::imageDigest(img), before);
}

// The helper ends when the window's end closes, and on its own after a
// while without requests; a stick it attached goes with it.
TEST_F(EngineHelperTest, TheHelperEndsWithItsWindowOrWhenIdle) {
  {
    Helper helper;
    ASSERT_TRUE(helper.serves());
    const int pid = helper.channel().programId();
    helper.channel().close(5000);
    EXPECT_NE(kill(pid, 0), 0) << "the helper outlived its connection";
  }
  {
    Helper helper(1);
    ASSERT_TRUE(helper.serves());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (helper.channel().programRuns() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(helper.channel().programRuns());
    EXPECT_FALSE(helper.serves());
  }
}

// A window that goes away (closed or crashed) in the middle of a make does
// not cut it: the helper finishes the job, then ends.
TEST_F(EngineHelperTest, AWindowGoneMidMakeLeavesAWholeStickAndNoHelper) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  PassedFile package = PassedFile::openForReading(maketest::demoPackage());
  const Reply started = helper.ask(chosen(disk, img), &package);
  ASSERT_EQ(started.kind, ReplyKind::Started) << started.reason;
  ASSERT_EQ(helper.ask(Request{Command::Poll}).job.state, JobState::Running);
  const int pid = helper.channel().programId();
  helper.channel().close(5 * 60 * 1000);
  EXPECT_NE(kill(pid, 0), 0) << "the helper outlived its connection";
  EXPECT_EQ(maketest::readTable(img).size(), 2u);
  const testsupport::ToolResult check = testsupport::runTool(
      maketest::binDir() + "/vostrel-cli", {"verify", "--stick-image", img, "--package", maketest::demoPackage()});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Polls the running job to its end; its last status.
Reply finish(Helper& helper) {
  Reply status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = helper.ask(Request{Command::Poll});
  } while (status.kind == ReplyKind::Status && status.job.state == JobState::Running &&
           std::chrono::steady_clock::now() < until);
  return status;
}

// The listed stick of that disk number; an empty record when none.
UsbDeviceRecord listedStick(Helper& helper, int disk) {
  const Reply listed = helper.ask(Request{Command::List});
  for (const UsbDeviceRecord& s : listed.sticks)
    if (s.diskNumber == disk) return s;
  return UsbDeviceRecord();
}

// A root-only file of random bytes in a root-only folder: what a hostile
// user aims the helper at.
std::string rootOnlyFile(const testsupport::TempDir& dir, const std::string& name, uint64_t bytes) {
  const std::string vault = dir.file("vault");
  mkdir(vault.c_str(), 0700);
  const std::string path = vault + "/" + name;
  testsupport::runTool("sh", {"-c", "head -c " + std::to_string(bytes) + " /dev/urandom > \"$0\"", path});
  chmod(path.c_str(), 0600);
  return path;
}

// The user opens their image, removes its name and puts a link to a
// root-only file at "<image> (deleted)", the name the kernel now shows for
// the open file. The helper attaches the open file itself: the listed stick
// is the user's file, a reset writes it, and the root file is untouched.
TEST_F(EngineHelperTest, AttachTakesTheDescriptorsFileNeverTheNameTheKernelShows) {
  const std::string secret = rootOnlyFile(dir, "secret", 2 * maketest::kMiB + 4096);
  const std::string secretBefore = hostile::digest(secret);
  ASSERT_TRUE(maketest::makeShopStick(img, 2 * maketest::kGiB));
  const int fd = hostile::openUnlinkAndPlant(img, secret);
  ASSERT_GE(fd, 0);
  struct stat own {};
  ASSERT_EQ(fstat(fd, &own), 0);
  PassedFile image = PassedFile::adopt(fd);

  Helper helper;
  const Reply attached = helper.ask(Request{Command::AttachStick}, &image);
  ASSERT_EQ(attached.kind, ReplyKind::Attached) << attached.reason;
  const UsbDeviceRecord stick = listedStick(helper, attached.diskNumber);
  ASSERT_FALSE(stick.devicePath.empty());
  dev_t device = 0;
  ino_t inode = 0;
  ASSERT_TRUE(hostile::loopBacking(stick.devicePath, &device, &inode));
  EXPECT_EQ(device, own.st_dev);
  EXPECT_EQ(inode, own.st_ino);

  // As the window does, the user's side lets go of its descriptor once the
  // stick is attached (an open image is another program's use).
  image.close();
  Request reset(Command::StartReset);
  reset.stick = choiceOf(stick);
  const Reply started = helper.ask(reset);
  ASSERT_EQ(started.kind, ReplyKind::Started) << started.reason;
  const Reply end = finish(helper);
  EXPECT_EQ(end.job.state, JobState::Succeeded) << end.job.reason;
  EXPECT_EQ(hostile::digest(secret), secretBefore);
  EXPECT_EQ(testsupport::blkidValue(stick.devicePath, maketest::kMiB, "TYPE"), "ntfs");
}

// While the helper attaches, the user swaps the image's name with a link to
// a block device standing in for the system disk, over and over: every
// attach takes the file the descriptor is open on, and the stand-in is
// never attached or written.
TEST_F(EngineHelperTest, NamesSwappedDuringAttachNeverReachAnotherFile) {
  const std::string standInFile = rootOnlyFile(dir, "disk", 8 * maketest::kMiB);
  testsupport::LoopGuard standIn(standInFile);
  ASSERT_TRUE(standIn.ok());
  const std::string standInBefore = hostile::digest(standIn.path());
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(standIn.path().c_str(), link.c_str()), 0);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(hostile::attackSeconds(2));
  uint64_t swaps = 0;
  // A helper session holds a few sticks; a longer attack takes a new one
  // (and new images) every few rounds.
  std::unique_ptr<Helper> session;
  for (int round = 0; round < 2 || std::chrono::steady_clock::now() < until; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 6 == 0) {
      session.reset();
      session = std::make_unique<Helper>();
    }
    Helper& helper = *session;
    const std::string image = dir.file("image-" + std::to_string(round % 6));
    unlink(image.c_str());
    std::ofstream(image).close();
    ASSERT_EQ(truncate(image.c_str(), 64 * static_cast<off_t>(maketest::kMiB)), 0);
    PassedFile file = PassedFile::openForWriting(image);
    ASSERT_TRUE(file.isOpen());
    struct stat own {};
    ASSERT_EQ(fstat(file.descriptor(), &own), 0);
    hostile::NameSwapper swapper(image, link);
    ASSERT_TRUE(swapper.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Reply attached = helper.ask(Request{Command::AttachStick}, &file);
    swapper.stop();
    swaps += swapper.swaps();
    ASSERT_EQ(attached.kind, ReplyKind::Attached) << attached.reason;
    const UsbDeviceRecord stick = listedStick(helper, attached.diskNumber);
    dev_t device = 0;
    ino_t inode = 0;
    ASSERT_TRUE(hostile::loopBacking(stick.devicePath, &device, &inode)) << stick.devicePath;
    EXPECT_EQ(device, own.st_dev);
    EXPECT_EQ(inode, own.st_ino);
  }
  EXPECT_GT(swaps, 0u);
  RecordProperty("swaps", std::to_string(swaps));
  EXPECT_EQ(hostile::digest(standIn.path()), standInBefore);
}

// One helper session runs job after job on its stick: what a job opened of
// the stick is let go when it ends, and never refuses the next job as
// another program's. Make, reset, lossless make, verify and make succeed.
TEST_F(EngineHelperTest, OneSessionRunsJobAfterJobOnItsStick) {
  Helper helper;
  // Room for the lossless make behind the volume the reset formats.
  ASSERT_TRUE(maketest::makeShopStick(img, 4 * maketest::kGiB));
  const int disk = helper.attach(img);
  ASSERT_GE(disk, 0);
  const std::string device = listedStick(helper, disk).devicePath;
  ASSERT_FALSE(device.empty());
  auto run = [&](Command command, bool standard) {
    Request r = chosen(-1, img, device);
    r.command = command;
    r.standard = standard;
    PassedFile package = PassedFile::openForReading(maketest::demoPackage());
    const Reply started = helper.ask(r, engine::carriesFile(command) ? &package : nullptr);
    if (command == Command::Verify) return started;
    EXPECT_EQ(started.kind, ReplyKind::Started) << started.reason;
    return finish(helper);
  };
  for (const auto& job : std::vector<std::pair<Command, bool>>{{Command::StartMake, true},
                                                               {Command::StartReset, true},
                                                               {Command::StartMake, false},
                                                               {Command::Verify, true},
                                                               {Command::StartMake, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(job.first)) + (job.second ? " standard" : " lossless"));
    const Reply end = run(job.first, job.second);
    EXPECT_EQ(end.job.state, JobState::Succeeded) << end.job.reason;
  }
  EXPECT_EQ(maketest::readTable(img).size(), 2u);
}

// The window's choice carries who the stick was; the helper finds it again
// in its own listing and refuses a stick that is no longer that one (another
// image file of the same size, another size, another serial), with the
// reason the window shows and the stick as it was.
TEST_F(EngineHelperTest, AChoiceNoLongerTheListedStickIsRefusedAndTheStickUntouched) {
  Helper helper;
  const int disk = attachShopStick(helper);
  ASSERT_GE(disk, 0);
  const std::string other = dir.file("other.img");
  ASSERT_TRUE(maketest::makeShopStick(other, 2 * maketest::kGiB));
  const std::string before = maketest::imageDigest(img);
  Request grown = chosen(disk, img);
  grown.stick.sizeBytes += 512;
  Request serial = chosen(disk, img);
  serial.stick.serial = "4C530001";
  struct Case {
    const char* name;
    Request request;
    const char* why;
  } cases[] = {
      {"another image file of the same size", chosen(disk, other), "映像文件已换成另一个"},
      {"another size", grown, "大小不同"},
      {"another serial", serial, "序列号不同"},
  };
  PassedFile package = PassedFile::openForReading(maketest::demoPackage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Request& r : {c.request, withCommand(c.request, Command::StartReset),
                             withCommand(c.request, Command::Verify)}) {
      const Reply reply = helper.ask(r, engine::carriesFile(r.command) ? &package : nullptr);
      EXPECT_EQ(reply.kind, ReplyKind::Refused);
      EXPECT_NE(reply.reason.find(c.why), std::string::npos) << reply.reason;
      EXPECT_NE(reply.reason.find("请重新选择U盘"), std::string::npos) << reply.reason;
    }
  }
  EXPECT_EQ(maketest::imageDigest(img), before);
  // The same stick as chosen is taken.
  ASSERT_EQ(helper.ask(chosen(disk, img), &package).started, StartResult::Started);
  EXPECT_EQ(finish(helper).job.state, JobState::Succeeded);
  EXPECT_NE(maketest::imageDigest(img), before);
}

}  // namespace
