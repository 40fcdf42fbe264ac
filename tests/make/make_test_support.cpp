/*
 * Builds stick images for the tests, runs jobs on them and reads back what was written. Most of
 * the disk work is left to command line tools started through runTool, whose exit code or printed
 * text becomes the result; the boot area's file table is decoded here byte by byte instead.
 * Positions and lengths are counted in 512-byte sectors in the partition and sector helpers, but
 * in bytes where a loop device or blkid is involved, so callers convert between the two. Failures
 * come back as false or an empty value, except in expectDecoratedVolume, which reports through
 * gtest itself.
 */
#include "tests/make/make_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "formats/le_bytes.h"
#include "maker/job_status.h"

namespace maketest {

std::string binDir() { return VOSTREL_BIN_DIR; }
std::string demoPackage() { return std::string(DEMO_PACKAGE_WORK) + "/ZQV"; }
std::string demoPart(const std::string& name) { return std::string(DEMO_PACKAGE_WORK) + "/" + name; }

bool makeShopStick(const std::string& path, uint64_t bytes) {
  using namespace testsupport;
  if (!makeSparseImage(path, bytes)) return false;
  if (!partitionImage(path, "label: dos\nstart=2048, type=c\n")) return false;
  // The script names no size, so sfdisk chooses it and the table is read back for mformat. On a 2
  // GiB image that is 4194304 - 2048 = 4192256 sectors, formatted at byte offset 1048576.
  const std::vector<Partition> table = readTable(path);
  if (table.size() != 1) return false;
  // mtools formats the image file directly: no loop device, no wait for a flush.
  const ToolResult r = runTool(
      "mformat", {"-i", path + "@@" + std::to_string(table[0].start * 512), "-F", "-v", "STICK", "-T",
                  std::to_string(table[0].size), "-h", "255", "-s", "63", "-H",
                  std::to_string(table[0].start), "::"});
  return r.exitCode == 0;
}

UsbDeviceRecord stickRecord(int diskNumber) {
  UsbDeviceRecord sticks[10];
  const int count = listUsbDevices(sticks, 10);
  for (int i = 0; i < count; ++i)
    if (sticks[i].diskNumber == diskNumber) return sticks[i];
  // With no match among the ten records asked for, the caller gets a default record, not an error.
  return UsbDeviceRecord();
}

// True if the polled percentages appear among the published ones in the same order, gaps allowed:
// with 1, 5, 9 published, 5, 9 passes and 9, 5 does not. next stays on a match, so a repeated
// value may match the same entry again.
bool JobTrace::polledInOrder() const {
  size_t next = 0;
  for (int p : polled) {
    while (next < percents.size() && percents[next] != p) ++next;
    if (next == percents.size()) return false;
  }
  return true;
}

DataHome::DataHome(const std::string& dir) {
  environment_.set("XDG_DATA_HOME", dir);
  // Root working for nobody: the folder given is the one used.
  environment_.unset("SUDO_UID");
  environment_.unset("PKEXEC_UID");
}

// Returns what follows the last reason mark, without the closing newline. For "x\nreason:\nno
// room\n" the mark is found at 1 and is 9 long, so 18 - 1 - 9 - 1 = 7 characters remain. A log
// that lacks the mark or the final newline gives an empty string.
std::string logReason(const std::string& log) {
  const std::string mark = "\nreason:\n";
  const size_t at = log.rfind(mark);
  if (at == std::string::npos || log.back() != '\n') return std::string();
  return log.substr(at + mark.size(), log.size() - at - mark.size() - 1);
}

JobTrace runJob(BootStickMaker& maker, bool make) {
  JobTrace trace;
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> published;
  // Registered before the job starts, so that its first steps are not missed. The lock lets events
  // arrive on another thread than the polling one.
  const int listener = addJobListener([&](const JobEvent& e) {
    if (e.kind != JobEvent::Step) return;
    std::lock_guard<std::mutex> lock(mutex);
    published.emplace_back(e.percent, e.stepText);
  });
  const StartResult started = make ? maker.startMake(true) : maker.startReset();
  // These values stand if the job never starts, since the loop is then skipped.
  trace.result = JobState::Failed;
  trace.code = -1;
  while (started == StartResult::Started) {
    int percent = 0;
    int code = 0;
    std::string reason;
    const JobState state = maker.poll(&percent, nullptr, &code, &reason);
    // Zero and immediate repeats are dropped: polls giving 0, 5, 5, 9 leave 5, 9.
    if (percent != 0 && (trace.polled.empty() || trace.polled.back() != percent))
      trace.polled.push_back(percent);
    if (state != JobState::Running) {
      trace.result = state;
      trace.code = code;
      trace.reason = reason;
      trace.kind = maker.failureKind();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The listener holds references to mutex and published, so it has to go before they do; after
  // this the list is read without the lock.
  removeJobListener(listener);
  // Percentages are kept for each step event, while a text repeated in a row is kept once: (10,
  // a), (20, a), (30, b) gives 10, 20, 30 and a, b.
  for (const auto& [percent, text] : published) {
    trace.percents.push_back(percent);
    if (trace.texts.empty() || trace.texts.back() != text) trace.texts.push_back(text);
  }
  return trace;
}

std::string imageDigest(const std::string& imagePath) {
  const int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  // FNV-1a over the offset and bytes of each data extent: a sparse stick of
  // gigabytes is read only where it holds something.
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  };
  const off_t size = lseek(fd, 0, SEEK_END);
  std::vector<uint8_t> buffer(1 << 20);
  // SEEK_DATA jumps over holes and returns -1 when no data follows, which ends the loop.
  for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && at < size; at = lseek(fd, at, SEEK_DATA)) {
    const off_t end = lseek(fd, at, SEEK_HOLE);
    // The offset goes into the hash so that the same bytes moved elsewhere give another digest.
    // Holes add nothing, so zeros written into one can change the digest although the file reads
    // the same.
    mix(reinterpret_cast<const uint8_t*>(&at), sizeof at);
    for (off_t p = at; p < end;) {
      const ssize_t got = pread(fd, buffer.data(), std::min<off_t>(buffer.size(), end - p), p);
      if (got <= 0) break;
      mix(buffer.data(), static_cast<size_t>(got));
      p += got;
    }
    at = end;
  }
  close(fd);
  // The size is put in front because a longer hole at the end would not show in the hash.
  return std::to_string(size) + ":" + std::to_string(h);
}

std::vector<Partition> readTable(const std::string& imagePath) {
  std::vector<Partition> out;
  const std::string dump = testsupport::runTool("sfdisk", {"--dump", imagePath}).output;
  // Matches entries such as "start=2048, size=4192256, type=c". The type is hexadecimal without a
  // prefix, hence base 16 below; output without such entries gives an empty table.
  const std::regex line(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F]+))");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it) {
    Partition p;
    p.start = std::stoull((*it)[1]);
    p.size = std::stoull((*it)[2]);
    p.type = static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16));
    out.push_back(p);
  }
  return out;
}

bool copyRegion(const std::string& imagePath, uint64_t startSector, uint64_t sectors,
                const std::string& out) {
  // The byte flags let skip and count be exact while dd still moves 1 MiB blocks: sector 2049 is
  // byte 1049088, no multiple of the block size. Without them both numbers would count blocks.
  return testsupport::runTool("dd", {"if=" + imagePath, "of=" + out, "bs=1M",
                                     "skip=" + std::to_string(startSector * 512),
                                     "count=" + std::to_string(sectors * 512),
                                     "iflag=skip_bytes,count_bytes", "conv=sparse", "status=none"})
             .exitCode == 0;
}

// The attribute arrives big-endian, so 00 00 00 07 becomes 0x07. A failed or short read gives 0,
// which looks like a file with no attributes set.
uint32_t ntfsAttributes(const std::string& path) {
  uint8_t be[4] = {0, 0, 0, 0};
  if (getxattr(path.c_str(), "system.ntfs_attrib_be", be, sizeof be) != sizeof be) return 0;
  return (uint32_t{be[0]} << 24) | (uint32_t{be[1]} << 16) | (uint32_t{be[2]} << 8) | be[3];
}

void expectDecoratedVolume(const std::string& imagePath, uint64_t offset, uint64_t bytes,
                           const std::string& mountDir) {
  constexpr uint32_t kSystemHiddenReadOnly = 0x07;
  constexpr uint32_t kSystem = 0x04;
  EXPECT_EQ(testsupport::blkidValue(imagePath, offset, "TYPE"), "ntfs");
  EXPECT_EQ(testsupport::blkidValue(imagePath, offset, "LABEL"), "VostrelU盘");
  // Declared before the mount guard, so it is destroyed after it and the device outlives the
  // mount.
  testsupport::LoopGuard loop(imagePath, offset, bytes, true);
  ASSERT_TRUE(loop.ok());
  testsupport::MountGuard mount(mountDir);
  ASSERT_TRUE(testsupport::mountNtfsReadOnly(loop.path(), mount.path()));
  const std::string root = mount.path() + "/";
  EXPECT_EQ(readText(root + "autorun.inf"), "[autorun]\r\nICON=zqvu.ico\r\nIconIndex=0");
  EXPECT_EQ(readText(root + "GHO/Desktop.ini"), "[.ShellClassInfo]\r\nIconFile=GHO.ico\r\nIconIndex=0");
  EXPECT_EQ(readBytes(root + "zqvu.ico"), readBytes(binDir() + "/zqvu.ico"));
  EXPECT_EQ(readBytes(root + "GHO/GHO.ico"), readBytes(binDir() + "/res/GHO.ico"));
  for (const char* f : {"autorun.inf", "zqvu.ico", "GHO/Desktop.ini", "GHO/GHO.ico"})
    EXPECT_EQ(ntfsAttributes(root + f) & kSystemHiddenReadOnly, kSystemHiddenReadOnly) << f;
  // Masked with all three bits, the folder must carry system alone; hidden or read-only set on it
  // would fail here, unlike on the files above.
  EXPECT_EQ(ntfsAttributes(root + "GHO") & kSystemHiddenReadOnly, kSystem);
}

// A file that cannot be opened reads as an empty string, and through readBytes as an empty vector.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
  const std::string s = readText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool bootInFirmware(const std::string& firmware, const std::string& imagePath,
                    const std::string& expect, std::string* output, const std::string& serialLog) {
  std::vector<std::string> args = {QEMU_BOOT_SCRIPT, "--firmware", firmware, "--image", imagePath,
                                   "--expect", expect, "--timeout", "120"};
  if (!serialLog.empty()) args.insert(args.end(), {"--log", serialLog});
  const testsupport::ToolResult r = testsupport::runTool("bash", args);
  // Stored on failure too, so that a test can print why the boot did not reach its line.
  if (output) *output = r.output;
  return r.exitCode == 0;
}

// The boot area's file table, as the loader reads it (logical layout of the
// boot area: table behind the four loader sectors, 510 bytes a sector).
std::vector<uint8_t> readSectors(const std::string& img, uint64_t sector, uint64_t count) {
  std::FILE* f = std::fopen(img.c_str(), "rb");
  std::vector<uint8_t> out(count * 512);
  if (!f) return {};
  std::fseek(f, static_cast<long>(sector * 512), SEEK_SET);
  const size_t got = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  // A read past the image's end returns fewer bytes than asked for, and the vector's size tells
  // how many.
  out.resize(got);
  return out;
}

// Sector 0's word at 434 is the base; the loader's first sector follows it and
// holds its own sector count (word 0) and the table's sector count (word 8).
std::vector<TableEntry> readFileTable(const std::string& img) {
  const std::vector<uint8_t> mbr = readSectors(img, 0, 1);
  const uint16_t base = le::get16(&mbr[434]);
  const std::vector<uint8_t> loader = readSectors(img, base + 1, 1);
  const uint16_t loaderSectors = le::get16(&loader[0]);
  const uint16_t tableSectors = le::get16(&loader[8]);
  // The table follows the loader: with base 2000 and 4 loader sectors it begins at sector 2005.
  const std::vector<uint8_t> raw = readSectors(img, base + 1 + loaderSectors, tableSectors);
  std::vector<uint8_t> stream;
  // The last two bytes of each sector are left out, which makes entries that cross a sector
  // boundary contiguous: stream byte 510 is raw byte 512.
  for (uint16_t i = 0; i < tableSectors; ++i)
    stream.insert(stream.end(), raw.begin() + i * 512, raw.begin() + i * 512 + 510);
  // Ends the walk when entries fill the table to its last byte, and ends a name that runs up to
  // there.
  stream.push_back(0);
  std::vector<TableEntry> out;
  // The first byte counts the entry without 2 of its bytes, so a value of 20 puts the next entry
  // 22 bytes on; a zero ends the table.
  for (size_t p = 0; p < stream.size() && stream[p] != 0; p += stream[p] + 2u) {
    // An entry reaching past the stream is dropped and ends the walk.
    if (p + stream[p] + 2u > stream.size()) break;
    TableEntry e;
    e.firstSector = le::get32(&stream[p + 2]);
    e.size = le::get32(&stream[p + 6]);
    e.name = reinterpret_cast<const char*>(&stream[p + 14]);
    out.push_back(e);
  }
  return out;
}

}  // namespace maketest
