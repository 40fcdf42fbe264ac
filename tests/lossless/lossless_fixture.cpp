/*
 * Builds NTFS disk images with reproducible content, runs boot-stick makes on virtual sticks and
 * reads the results back with outside tools. File data is never stored for comparison: a
 * FileSpec's seed and chunk number regenerate it, so writing and checking share one generator.
 * Work on a volume goes from image to loop device to mount, with guards released in reverse order.
 * The large shared stick is built under a file lock and stamped last. Makes are observed through a
 * job listener that must be registered before the job starts. Most helpers return an empty string
 * for success and a reason otherwise.
 */
#include "tests/lossless/lossless_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "disk/usb_device_record.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_status.h"
#include "tests/support/test_support.h"

namespace losslesstest {

using testsupport::runTool;
using testsupport::ToolResult;

namespace {

// Chunks are seeded one by one, so changing this size changes the content of every file longer
// than the smaller of the two sizes. A shared stick built with the old value would then no longer
// match.
constexpr uint64_t kChunk = kMiB;

// The content of chunk k of a file: the same bytes however the file is read.
void fillChunk(uint32_t seed, uint64_t k, uint8_t* out, size_t bytes) {
  // The k + 1 keeps seed 0, chunk 0 from starting at zero, a state the xorshift steps below could
  // never leave. The multiplier is odd, so a nonzero start stays nonzero.
  uint64_t x = (static_cast<uint64_t>(seed) << 32 | (k + 1)) * 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < bytes; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The last word is cut to fit: a chunk ending 7 bytes past a multiple of 8 copies 7 bytes. A
    // short chunk is therefore a prefix of the full one.
    const size_t n = bytes - i < 8 ? bytes - i : 8;
    std::memcpy(out + i, &x, n);
  }
}

// The data chunks of a file: offset and length, with their chunk numbers.
template <typename F>
void forEachChunk(const FileSpec& f, F visit) {
  // Dense chunks follow each other; sparse ones start at multiples of stride. The last is clipped
  // to the file's end: 300 MiB + 12345 bytes with a 50 MiB stride gives chunks 0 to 6, the last
  // holding 12345 bytes. An empty file has none.
  if (f.stride == 0) {
    for (uint64_t k = 0; k * kChunk < f.size; ++k)
      visit(k, k * kChunk, std::min(kChunk, f.size - k * kChunk));
  } else {
    for (uint64_t k = 0; k * f.stride < f.size; ++k)
      visit(k, k * f.stride, std::min(kChunk, f.size - k * f.stride));
  }
}

bool makeParents(const std::string& root, const std::string& rel) {
  // Each slash ends one folder to make, parents first: "keep/deeper/b.bin" makes "keep", then
  // "keep/deeper". Files share folders, so one that already exists is no error.
  for (size_t p = rel.find('/'); p != std::string::npos; p = rel.find('/', p + 1)) {
    const std::string dir = root + "/" + rel.substr(0, p);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string fixtureDir() { return LOSSLESS_FIXTURE_DIR; }

}  // namespace

std::vector<FileSpec> mixedFiles() {
  std::vector<FileSpec> files;
  files.push_back({"媒体/large-dense.bin", 200 * kMiB, 1, 0});
  files.push_back({"backup/vm/disk-sparse.vhd", 400 * kMiB, 2, 64 * kMiB});
  files.push_back({"backup/archive-sparse.img", 300 * kMiB + 12345, 3, 50 * kMiB});
  files.push_back({"照片/春节 2024/家人.jpg", 300 * 1024 + 7, 4, 0});
  // The i * 511 term moves most file ends off cluster and sector boundaries: i = 7 gives 8 MiB +
  // 3577 bytes.
  for (uint32_t i = 0; i < 24; ++i)
    files.push_back({"photos/" + std::to_string(2000 + i % 6) + "/m" + std::to_string(i) + ".jpg",
                     (1 + i % 8) * kMiB + i * 511, 100 + i, 0});
  uint32_t seed = 1000;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 30; ++c, ++seed) {
        // Seeds divisible by 97, such as 1067, give empty files. For the others the 32-bit product
        // wraps and its low 16 bits are the size, so it stays below 64 KiB: seed 1000 gives 23400
        // bytes.
        const uint64_t size = seed % 97 == 0 ? 0 : (seed * 2654435761u) % 65536;
        files.push_back({"docs/p" + std::to_string(a) + "/q" + std::to_string(b) + "/file" +
                             std::to_string(c) + ".txt",
                         size, seed, 0});
      }
  return files;
}

// Paths and sizes are fixed and only the content follows seed, so sets made with different seeds
// tell two volumes apart. b.bin spans four chunks, the last of 17 bytes.
std::vector<FileSpec> fewFiles(uint32_t seed) {
  return {{"keep/a.txt", 1000, seed, 0},
          {"keep/deeper/b.bin", 3 * kMiB + 17, seed + 1, 0},
          {"c.dat", 70000, seed + 2, 0}};
}

std::string writeFiles(const std::string& root, const std::vector<FileSpec>& files) {
  std::vector<uint8_t> buf(kChunk);
  for (const FileSpec& f : files) {
    const std::string path = root + "/" + f.path;
    if (!makeParents(root, f.path)) return "mkdir for " + path + ": " + std::strerror(errno);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "create " + path + ": " + std::strerror(errno);
    // A sparse file gets its full length first, because its last data chunk may end earlier: 400
    // MiB with a 64 MiB stride has its last data at 384 to 385 MiB.
    bool ok = f.stride == 0 || ftruncate(fd, static_cast<off_t>(f.size)) == 0;
    forEachChunk(f, [&](uint64_t k, uint64_t offset, uint64_t bytes) {
      // The visitor cannot stop the walk, so after a failure the remaining chunks are skipped
      // here. A short write counts as a failure too.
      if (!ok) return;
      fillChunk(f.seed, k, buf.data(), bytes);
      ok = pwrite(fd, buf.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
    });
    // Some write errors are reported only at close, so its result counts as well.
    if (close(fd) != 0) ok = false;
    if (!ok) return "write " + path + ": " + std::strerror(errno);
  }
  return std::string();
}

// Only the listed files are looked at; extra ones below root go unnoticed. The first difference
// ends the comparison.
std::string compareFiles(const std::string& root, const std::vector<FileSpec>& files) {
  std::vector<uint8_t> want(kChunk), got(kChunk);
  for (const FileSpec& f : files) {
    const std::string path = root + "/" + f.path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "missing " + f.path;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != f.size) {
      close(fd);
      return f.path + ": size " + std::to_string(st.st_size) + ", not " + std::to_string(f.size);
    }
    // Expected bytes, chunk by chunk: the seeded data where one of the file's
    // chunks lies, zero in the holes between them.
    std::string diff;
    // Walking the whole file in MiB windows, not just its data chunks, also proves that the holes
    // read as zeros.
    for (uint64_t at = 0; at < f.size && diff.empty(); at += kChunk) {
      const uint64_t bytes = std::min(kChunk, f.size - at);
      std::fill(want.begin(), want.begin() + static_cast<long>(bytes), 0);
      forEachChunk(f, [&](uint64_t k, uint64_t offset, uint64_t len) {
        // Chunks that don't touch this window are skipped. One that does is generated from its
        // start, since the generator cannot begin midway, and only the overlapping bytes are
        // copied.
        if (offset + len <= at || offset >= at + bytes) return;
        std::vector<uint8_t> data(len);
        fillChunk(f.seed, k, data.data(), len);
        for (uint64_t i = 0; i < len; ++i)
          if (offset + i >= at && offset + i < at + bytes) want[offset + i - at] = data[i];
      });
      if (pread(fd, got.data(), bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes) ||
          std::memcmp(want.data(), got.data(), bytes) != 0)
        diff = f.path + ": content differs in the MiB at " + std::to_string(at);
    }
    close(fd);
    if (!diff.empty()) return diff;
  }
  return std::string();
}

std::string sfdiskDump(const std::string& imagePath) {
  return runTool("sfdisk", {"--dump", imagePath}).output;
}

std::vector<Partition> readTable(const std::string& imagePath) {
  std::vector<Partition> parts;
  const std::string dump = sfdiskDump(imagePath);
  // Matches the partition lines of a DOS table dump, where start and size count 512-byte sectors
  // and type is hexadecimal: start=2048 becomes 1048576 bytes, type=1b becomes 27. Output without
  // such lines gives an empty list.
  static const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+))");
  for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it) {
    Partition p;
    p.start = std::stoull((*it)[1]) * 512;
    p.length = std::stoull((*it)[2]) * 512;
    p.type = static_cast<unsigned>(std::stoul((*it)[3], nullptr, 16));
    parts.push_back(p);
  }
  return parts;
}

std::string addFiles(const std::string& imagePath, uint64_t start, uint64_t length,
                     const std::vector<FileSpec>& files) {
  testsupport::LoopGuard loop(imagePath, start, length);
  if (!loop.ok()) return "no loop device for " + imagePath;
  testsupport::TempDir dir;
  const std::string mp = dir.file("mnt");
  mkdir(mp.c_str(), 0700);
  ToolResult r = runTool("ntfs-3g", {"-o", "big_writes", loop.path(), mp});
  if (r.exitCode != 0) return "ntfs-3g: " + r.output;
  std::string why;
  {
    // The mount guard ends with this block, before the temporary folder and the loop device the
    // mount rests on.
    testsupport::MountGuard mounted(mp);
    why = writeFiles(mp, files);
  }
  return why;
}

std::string makeNtfsStick(const std::string& imagePath, uint64_t diskSize, uint64_t start,
                          uint64_t length, const std::vector<FileSpec>& files) {
  if (!testsupport::makeSparseImage(imagePath, diskSize)) return "image " + imagePath;
  // sfdisk takes sectors here, while formatRegion takes bytes. Both values must be multiples of
  // 512, or the division would round them down: 1 MiB becomes 2048.
  const std::string script = "label: dos\nstart=" + std::to_string(start / 512) +
                             ", size=" + std::to_string(length / 512) + ", type=7\n";
  if (!testsupport::partitionImage(imagePath, script)) return "sfdisk failed";
  if (!testsupport::formatRegion(imagePath, start, length, testsupport::FileSystem::Ntfs, "DATA"))
    return "mkntfs failed";
  return files.empty() ? std::string() : addFiles(imagePath, start, length, files);
}

// The loop device spans the wanted length, not the volume's present one. Given no size, ntfsresize
// grows the volume to the device's end.
std::string growNtfs(const std::string& imagePath, uint64_t start, uint64_t length) {
  testsupport::LoopGuard loop(imagePath, start, length);
  if (!loop.ok()) return "no loop device for " + imagePath;
  ToolResult r = runTool("ntfsresize", {"--force", "--no-progress-bar", loop.path()});
  if (r.exitCode != 0) return "ntfsresize: " + r.output;
  // ntfsresize marks the volume for a check by Windows; a stick a user brings
  // has had that check, so the mark goes.
  r = runTool("ntfsfix", {"-d", loop.path()});
  return r.exitCode == 0 ? std::string() : "ntfsfix -d: " + r.output;
}

std::string checkFiles(const std::string& imagePath, uint64_t start, uint64_t length,
                       const std::vector<FileSpec>& files) {
  testsupport::LoopGuard loop(imagePath, start, length, true);
  if (!loop.ok()) return "no loop device for " + imagePath;
  testsupport::TempDir dir;
  const std::string mp = dir.file("mnt");
  if (!testsupport::mountNtfsReadOnly(loop.path(), mp)) return "ntfs-3g cannot mount the data partition";
  testsupport::MountGuard mounted(mp);
  return compareFiles(mp, files);
}

// The content is that of a dense FileSpec with the same seed. The folder part of relPath must
// already exist.
uint64_t fillVolume(const std::string& imagePath, uint64_t start, uint64_t length,
                    const std::string& relPath, uint32_t seed) {
  testsupport::LoopGuard loop(imagePath, start, length);
  if (!loop.ok()) return 0;
  testsupport::TempDir dir;
  const std::string mp = dir.file("mnt");
  mkdir(mp.c_str(), 0700);
  if (runTool("ntfs-3g", {"-o", "big_writes", loop.path(), mp}).exitCode != 0) return 0;
  testsupport::MountGuard mounted(mp);
  const int fd = open((mp + "/" + relPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::vector<uint8_t> buf(kChunk);
  uint64_t size = 0;
  for (uint64_t k = 0;; ++k) {
    fillChunk(seed, k, buf.data(), buf.size());
    const ssize_t n = write(fd, buf.data(), buf.size());
    // A full volume shows up as an error or as a short write; either ends the file, and the bytes
    // of a short write still count.
    if (n <= 0) break;
    size += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < buf.size()) break;
  }
  close(fd);
  return size;
}

// output may be null, and is left untouched when the loop device or the cluster count is not to be
// had.
bool lastClusterInUse(const std::string& imagePath, uint64_t start, uint64_t length,
                      std::string* output) {
  testsupport::LoopGuard loop(imagePath, start, length, true);
  if (!loop.ok()) return false;
  const std::string info = runTool("ntfsinfo", {"-m", loop.path()}).output;
  static const std::regex clusters(R"(Volume Size in Clusters:\s*(\d+))");
  std::smatch m;
  if (!std::regex_search(info, m, clusters)) return false;
  // Clusters are numbered from 0, so a count of 25600 makes 25599 the last one.
  const std::string last = std::to_string(std::stoull(m[1]) - 1);
  ToolResult r = runTool("ntfscluster", {"-c", last, loop.path()});
  if (output) *output = r.output;
  // The exit code alone does not say whether the cluster has an owner, so the text must name an
  // inode as well.
  return r.exitCode == 0 && r.output.find("no inode found") == std::string::npos &&
         r.output.find("Inode") != std::string::npos;
}

// A missing loop device gives -1, which no exit code of a normally ended process equals, and
// leaves output alone.
int ntfsfixCheck(const std::string& imagePath, uint64_t start, uint64_t length, std::string* output) {
  testsupport::LoopGuard loop(imagePath, start, length, true);
  if (!loop.ok()) return -1;
  ToolResult r = runTool("ntfsfix", {"-n", loop.path()});
  if (output) *output = r.output;
  return r.exitCode;
}

// Runs of zeros become holes in the copy, so its extents may differ from the source's. Take an
// imageDigest baseline from the copy itself.
bool copySparse(const std::string& from, const std::string& to) {
  return runTool("cp", {"--sparse=always", from, to}).exitCode == 0;
}

std::string imageDigest(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  auto mix = [&hash](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  };
  std::string extents;
  std::vector<uint8_t> buf(kChunk);
  off_t at = 0;
  for (;;) {
    // Fails once no data follows, which ends the loop. The end of the file counts as a hole, so a
    // final data extent has an end too.
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    // Offset and length go into the digest because the hash covers only the bytes: the same data
    // moved elsewhere would hash alike. Data from 1048576 to 1114112 adds "1048576+65536 ".
    extents += std::to_string(data) + "+" + std::to_string(hole - data) + " ";
    for (off_t p = data; p < hole;) {
      const ssize_t n = pread(fd, buf.data(), std::min<off_t>(hole - p, kChunk), p);
      if (n <= 0) break;
      mix(buf.data(), static_cast<size_t>(n));
      p += n;
    }
    at = hole;
  }
  close(fd);
  return extents + std::to_string(hash);
}

std::string populatedStick() {
  const std::string dir = fixtureDir();
  const std::string image = dir + "/populated-8g.img";
  const std::string ready = dir + "/populated-8g.ready";
  // An existing folder is fine; if it could not be made, opening the lock file below fails.
  mkdir(dir.c_str(), 0755);
  // One builder at a time; the others wait and then find it ready.
  const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) return std::string();
  // The stamp names the recipe, so a changed recipe builds the stick again.
  static const char kRecipe[] = "mixedFiles on 6 GiB, grown to 8 GiB, check mark cleared; 3\n";
  std::string stamp;
  {
    std::ifstream in(ready);
    // The recipe holds no NUL, so this reads the whole file, final newline included. A missing
    // file leaves the stamp empty and leads to a build.
    std::getline(in, stamp, '\0');
  }
  if (stamp != kRecipe) {
    // Built in a test folder, so a crash leaves nothing attached to it here.
    // ntfs-3g spreads new files over the whole volume, which would leave no
    // free end to shrink into. The files go onto a 6 GiB volume that then
    // grows to the partition's end, as on a stick written from the front.
    testsupport::TempDir work;
    const std::string tmp = work.file("populated.img");
    // The partition runs from 1 MiB to the disk's end, and the sfdisk script reaches the same
    // length by giving no size. The volume is first formatted to only 6 GiB of it.
    const uint64_t partition = 8 * kGiB - kMiB;
    std::string why;
    if (!testsupport::makeSparseImage(tmp, 8 * kGiB) ||
        !testsupport::partitionImage(tmp, "label: dos\nstart=2048, type=7\n") ||
        !testsupport::formatRegion(tmp, kMiB, 6 * kGiB, testsupport::FileSystem::Ntfs, "DATA"))
      why = "image, sfdisk or mkntfs failed";
    if (why.empty()) why = addFiles(tmp, kMiB, 6 * kGiB, mixedFiles());
    if (why.empty()) why = growNtfs(tmp, kMiB, partition);
    // The image appears under its final name only when complete. rename works within one file
    // system, so the work folder and the fixture folder must share one.
    if (!why.empty() || rename(tmp.c_str(), image.c_str()) != 0) {
      std::fprintf(stderr, "populated stick: %s\n", why.c_str());
      close(lock);
      return std::string();
    }
    // Written after the rename and before the lock is released: a builder that dies earlier leaves
    // no matching stamp, and the next one builds again.
    std::ofstream(ready) << kRecipe;
  }
  close(lock);
  return image;
}

std::string demoPackage() { return DEMO_PACKAGE; }
std::string demoWork() { return DEMO_WORK; }

namespace {

// Records job percentages while it lives. Only neighbouring repeats are folded: 3, 3, 8 becomes 3,
// 8, but a value that comes back later is logged again. The vector must outlive the log, and the
// listener holds this object's address, so it cannot move.
class PercentLog {
 public:
  explicit PercentLog(std::vector<int>& out) : out_(out) {
    id_ = addJobListener([this](const JobEvent& e) {
      if (e.kind != JobEvent::Step) return;
      // Events may come from a thread other than the one that made the log, and the check and the
      // append must happen as one step.
      std::lock_guard<std::mutex> lock(mutex_);
      if (out_.empty() || out_.back() != e.percent) out_.push_back(e.percent);
    });
  }
  ~PercentLog() { removeJobListener(id_); }

 private:
  std::vector<int>& out_;
  std::mutex mutex_;
  int id_ = 0;
};

MakeRun runMake(int disk, const std::string& package, bool standard) {
  MakeRun run;
  UsbDeviceRecord sticks[10];
  const int n = listUsbDevices(sticks, 10);
  // Stays at its default when no listed device has the wanted number.
  StickChoice chosen;
  for (int i = 0; i < n; ++i)
    if (sticks[i].diskNumber == disk) chosen = choiceOf(sticks[i]);

  // Registered before the start so the first percentages are not missed. The maker is declared
  // later and so is destroyed before the log.
  PercentLog log(run.percents);
  BootStickMaker maker;
  maker.setArchivePath(package);
  maker.setStick(chosen);
  if (maker.startMake(standard) == StartResult::Started) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    // The state is stored before the clock is checked, so a job that just finished is not taken
    // for a timeout. After 20 minutes the state remains Running, which fails a test expecting an
    // end state.
    while ((run.state = maker.poll(nullptr, nullptr, &run.code)) == JobState::Running &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } else {
    // A refused start counts as Failed with the code still 0.
    run.state = JobState::Failed;
  }
  return run;
}

}  // namespace

// Calls the global runLosslessMake, not the function of that name in this namespace. Without a
// maker to poll, the state is derived from the result code once the call has returned.
MakeRun runLosslessWorker(int disk, const std::string& package) {
  MakeRun run;
  {
    PercentLog log(run.percents);
    ::runLosslessMake(disk, package, package);
  }
  run.code = jobStatus().resultCode;
  run.state = run.code != 0 ? JobState::Failed : JobState::Succeeded;
  return run;
}

MakeRun runLosslessMake(int disk, const std::string& package) { return runMake(disk, package, false); }
MakeRun runStandardMake(int disk, const std::string& package) { return runMake(disk, package, true); }

std::string bootLine(const std::string& imagePath, const std::string& firmware,
                     const std::string& expect) {
  // The script's exit code decides. Its output is returned only on failure, so a test can compare
  // with "" and print the log.
  ToolResult r = runTool("bash", {QEMU_BOOT_SCRIPT, "--firmware", firmware, "--image", imagePath,
                                  "--expect", expect, "--timeout", "180"});
  return r.exitCode == 0 ? std::string() : r.output;
}

}  // namespace losslesstest
