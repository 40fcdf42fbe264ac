/*
 * Prepares disk images for tests, runs outside programs on them, and undoes the mounts, devices
 * and settings that were made. The image and format helpers go through runTool, which turns a
 * program run into an exit code and captured text; several leave the reason for a failure in the
 * platform's last error. Guards hold one resource each and give it back in their destructors, so a
 * test that ends early still cleans up. The fake programs rest on ScopedEnvironment: the old PATH
 * is noted before the new one is set, and later lookups of real programs use that noted value.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/error.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/virtual_stick.h"

extern char** environ;

namespace testsupport {

namespace {

// A name with a slash is taken as it stands, unchecked. Otherwise the first executable match wins,
// so PATH goes before the fixed folders, which cover a PATH without the sbin ones. Empty when
// nothing matches.
std::string findTool(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (d.empty()) continue;
    std::string candidate = d + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  ToolResult result;
  std::string path = findTool(program);
  if (path.empty()) {
    result.output = "program not found: " + program;
    return result;
  }
  // Input and output through files: no pipe can fill up, and a daemon the
  // program leaves behind holds nothing we wait for.
  char inName[] = "/tmp/vostrel-tool-in-XXXXXX";
  char outName[] = "/tmp/vostrel-tool-out-XXXXXX";
  int inFd = mkstemp(inName);
  int outFd = mkstemp(outName);
  if (inFd < 0 || outFd < 0) {
    result.output = "temporary files for " + program + ": " + std::strerror(errno);
    return result;
  }
  if (!input.empty() && write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    result.output = "write input";
  close(inFd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the input by name to read from the start; inFd's own offset stands at the end
  // after the write. Output and errors share outFd and so one offset, which makes them follow each
  // other instead of overwriting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inName, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
  // The pointers lead into path and args, which outlive the spawn; the list must end with a null.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number, so the message below uses rc and not errno.
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  if (rc == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    // That keeps it apart from -1, never started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(outName);
  } else {
    result.output = "start " + path + ": " + std::strerror(rc);
  }
  unlink(inName);
  unlink(outName);
  return result;
}

// ---- TempDir

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Anything but 0 would stop the walk, so an entry that cannot be removed does not keep the rest
  // from going.
  return 0;
}
}  // namespace

TempDir::TempDir() {
  char name[] = "/tmp/vostrel-test-XXXXXX";
  if (mkdtemp(name)) path_ = name;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits a folder after its contents, since only an empty one can be removed. FTW_PHYS
  // keeps the walk from following symbolic links out of the test's folder.
  if (!path_.empty()) nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool makeSparseImage(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Growing the file by ftruncate leaves a hole that reads as zeros, so a large image takes hardly
  // any disk space.
  bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  close(fd);
  return ok;
}

std::vector<uint8_t> imageBytes(const std::string& imagePath, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  const int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  // A short read counts as a failure: a range that runs past the image's end gives an empty
  // result, not a shorter one.
  if (fd < 0 || pread(fd, out.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) out.clear();
  if (fd >= 0) close(fd);
  return out;
}

bool fillImage(const std::string& imagePath, uint64_t offset, size_t n, uint8_t value) {
  const std::vector<uint8_t> bytes(n, value);
  const int fd = open(imagePath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n) && fsync(fd) == 0;
  close(fd);
  return ok;
}

bool partitionImage(const std::string& imagePath, const std::string& sfdiskScript) {
  ToolResult r = runTool("sfdisk", {"--quiet", "--no-reread", "--no-tell-kernel", imagePath},
                         sfdiskScript);
  if (r.exitCode != 0) platform::setLastError("sfdisk: " + r.output);
  return r.exitCode == 0;
}

bool formatRegion(const std::string& imagePath, uint64_t offset, uint64_t size, FileSystem fs,
                  const std::string& label) {
  LoopGuard loop(imagePath, offset, size);
  if (!loop.ok()) return false;
  // The tool sees a loop device that begins at 0, so it has to be told where the partition lies,
  // in 512-byte sectors: an offset of 1 MiB gives 1048576 / 512 = 2048.
  std::string start = std::to_string(offset / 512);
  ToolResult r;
  switch (fs) {
    case FileSystem::Ntfs: {
      std::vector<std::string> args{"-Q", "-F", "--partition-start", start, "--sectors-per-track",
                                    "63", "--heads", "255"};
      if (!label.empty()) args.insert(args.end(), {"-L", label});
      args.push_back(loop.path());
      r = runTool("mkntfs", args);
      break;
    }
    case FileSystem::Fat32: {
      std::vector<std::string> args{"-F", "32", "-h", start};
      if (!label.empty()) args.insert(args.end(), {"-n", label});
      args.push_back(loop.path());
      r = runTool("mkfs.fat", args);
      break;
    }
    case FileSystem::Exfat: {
      std::vector<std::string> args;
      if (!label.empty()) args.insert(args.end(), {"-L", label});
      args.push_back(loop.path());
      r = runTool("mkfs.exfat", args);
      break;
    }
  }
  if (r.exitCode != 0) platform::setLastError("format: " + r.output);
  return r.exitCode == 0;
}

std::string blkidValue(const std::string& imagePath, uint64_t offset, const std::string& tag) {
  // With -p blkid probes the image itself rather than its cache. A failed run and a missing tag
  // both end as an empty string.
  ToolResult r = runTool("blkid", {"-p", "-O", std::to_string(offset), "-s", tag, "-o", "value",
                                   imagePath});
  std::string v = r.exitCode == 0 ? r.output : std::string();
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// ---- guards

struct LoopGuard::Impl {
  std::unique_ptr<platform::detail::LoopDevice> loop;
  // path() returns a reference, so it needs a string that lives as long as the guard when no
  // device was attached.
  std::string empty;
};

LoopGuard::LoopGuard(const std::string& backing, uint64_t offset, uint64_t size, bool readOnly)
    : impl_(std::make_unique<Impl>()) {
  impl_->loop = platform::detail::LoopDevice::attach(backing, offset, size, readOnly);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
LoopGuard::~LoopGuard() = default;
bool LoopGuard::ok() const { return impl_->loop != nullptr; }
const std::string& LoopGuard::path() const { return impl_->loop ? impl_->loop->path() : impl_->empty; }

MountGuard::~MountGuard() {
  if (mountPoint_.empty()) return;
  // A mount still in use is tried again, 50 times 100 ms apart, about 5 seconds. EINVAL (not a
  // mount point) and ENOENT (no such path) mean nothing is left to unmount.
  for (int i = 0; i < 50; ++i) {
    if (umount2(mountPoint_.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) return;
    usleep(100000);
  }
  // Last resort: the mount leaves the tree at once, and the kernel finishes when its last user is
  // gone.
  umount2(mountPoint_.c_str(), MNT_DETACH);
}

bool mountNtfsReadOnly(const std::string& device, const std::string& mountPoint) {
  // The result is not looked at, since the folder may exist already; if it could not be made,
  // ntfs-3g fails and reports it.
  mkdir(mountPoint.c_str(), 0700);
  ToolResult r = runTool("ntfs-3g", {"-o", "ro", device, mountPoint});
  if (r.exitCode != 0) platform::setLastError("ntfs-3g: " + r.output);
  return r.exitCode == 0;
}

ProcessGuard::~ProcessGuard() {
  // kill() takes 0 as the caller's process group and -1 as every process it may signal, so an
  // unset pid must not get that far.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Collects the killed child, which would otherwise stay as a zombie until the test process ends.
  waitpid(pid_, &status, 0);
}

VirtualStick::VirtualStick(const std::string& imagePath, const platform::StickIdentity& shownAs) {
  number_ = platform::attachVirtualStick(imagePath, shownAs);
  if (number_ < 0) error_ = platform::lastError();
}

VirtualStick::~VirtualStick() {
  if (number_ >= 0) platform::detachVirtualStick(number_);
}

// ---- leftovers

std::vector<std::string> loopDevicesBackedUnder(const std::string& dir) {
  // A loop device is ours when its backing file lies under dir, or when it
  // is backed by one of ours (a partition of a virtual stick).
  std::vector<std::pair<std::string, std::string>> loops;  // device, backing file
  if (DIR* d = opendir("/sys/block")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.compare(0, 4, "loop") != 0) continue;
      // A loop device that is not attached has no such file, so the line comes back empty and the
      // device is skipped.
      std::string backing = firstLine("/sys/block/" + name + "/loop/backing_file");
      if (!backing.empty()) loops.emplace_back("/dev/" + name, backing);
    }
    closedir(d);
  }
  std::set<std::string> ours;
  // Repeats until a pass adds nothing, as a device may be listed before the one it rests on. With
  // loop1 backed by /dev/loop5 and loop5 by a file under dir, the first pass finds loop5, the
  // second loop1, and the third ends it.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& l : loops)
      if (!ours.count(l.first) &&
          (l.second.compare(0, dir.size() + 1, dir + "/") == 0 || ours.count(l.second))) {
        ours.insert(l.first);
        grew = true;
      }
  }
  return std::vector<std::string>(ours.begin(), ours.end());
}

std::vector<std::string> mountsUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint;
    // The mount point is the fifth field. The kernel writes a blank inside a path as \040, so
    // splitting at blanks is sound, and such a path is returned in that form.
    fields >> id >> parent >> devno >> root >> mountPoint;
    if (mountPoint.compare(0, dir.size(), dir) == 0) found.push_back(mountPoint);
  }
  return found;
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable changed twice ends as it began.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    if (it->had)
      setenv(it->name.c_str(), it->value.c_str(), 1);
    else
      unsetenv(it->name.c_str());
}

// Must run before the change. `had` tells a variable that was unset from one that was set but
// empty, which are restored differently.
void ScopedEnvironment::remember(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  saved_.push_back({name, value ? value : "", value != nullptr});
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

FakeTools::FakeTools(const std::string& dir, Search search) : dir_(dir) {
  // A folder that exists is fine; on any other error PATH stays untouched and ok() stays false.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  const char* path = std::getenv("PATH");
  pathBefore_ = path ? path : "";
  environment_.set("PATH", search == Alone ? dir : dir + ":" + pathBefore_);
  ok_ = true;
}

bool FakeTools::add(const std::string& name, const std::string& body) {
  const std::string path = program(name);
  {
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\n" << body;
    if (!script.flush()) return ok_ = false;
  }
  if (chmod(path.c_str(), 0755) != 0) ok_ = false;
  return ok_;
}

std::string FakeTools::original(const std::string& name) const {
  // Searches the PATH noted by the constructor, so a fake program of the same name in dir_ is not
  // found in its place. Falls back to the bare name.
  std::stringstream dirs(pathBefore_);
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return name;
}

FailingSevenZip::FailingSevenZip(const std::string& dir) : FakeTools(dir) {
  // For the command `l` the shell is replaced by the real program with the same arguments, so the
  // lines after it run only for other commands.
  add("7z", "[ \"$1\" = l ] && exec '" + original("7z") + "' \"$@\"\n" +
                "echo 'Scanning the drive for archives:'\n" +
                "echo '" + kFailingSevenZipWords + "' >&2\nexit 2\n");
}

std::string RowName::testName(const std::string& what) {
  std::string name = what;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

PrivateTempDir::PrivateTempDir(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  environment_.set("TMPDIR", dir);
}

}  // namespace testsupport
