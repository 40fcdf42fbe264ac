// Files of an NTFS volume through an ntfs-3g mount; Windows attributes
// through the xattr ntfs-3g offers for them.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/linux/routes/routes.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace detail {

namespace {

constexpr char kAttribXattr[] = "system.ntfs_attrib_be";
constexpr int kMountTimeoutMs = 60000;
constexpr int kUnmountAttempts = 50;      // 100 ms apart
constexpr int kReleaseWaitAttempts = 100;  // 100 ms apart

bool isMountPoint(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Fields: id parent major:minor root mount-point ...
    size_t pos = 0;
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
    if (pos == std::string::npos) continue;
    size_t end = line.find(' ', pos + 1);
    if (line.compare(pos + 1, end - pos - 1, dir) == 0) return true;
  }
  return false;
}

class NtfsRoute : public Route {
 public:
  NtfsRoute(std::string device, std::string dir) : device_(std::move(device)), dir_(std::move(dir)) {}
  ~NtfsRoute() override { finish(); }

  bool mount() {
    ProcessResult r = runProgram(toolPath("ntfs-3g"), {"-o", "big_writes", device_, dir_},
                                 kMountTimeoutMs);
    if (r.exitCode != 0 || !isMountPoint(dir_)) {
      setLastError("mount " + device_ + " with ntfs-3g: " + (r.output.empty() ? lastError() : r.output));
      rmdir(dir_.c_str());
      return false;
    }
    mounted_ = true;
    // The volume is the user's: a link on it (a folder of the dressing
    // planted as a link to a host folder) must lead nowhere while root
    // works below the mount. No link is followed on this mount, at any
    // part of a path; nothing on it runs or counts as a device.
    if (::mount(nullptr, dir_.c_str(), nullptr,
                MS_REMOUNT | MS_BIND | MS_NOSYMFOLLOW | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      const int err = errno;
      finish();
      setLastErrno("keep " + device_ + "'s links from being followed at " + dir_, err);
      return false;
    }
    return true;
  }

  const std::string& root() const override { return dir_; }
  std::string mountPoint() const override { return mounted_ ? dir_ : std::string(); }

  bool finish() override {
    if (!mounted_) return true;
    mounted_ = false;
    bool unmounted = false;
    for (int i = 0; i < kUnmountAttempts && !unmounted; ++i) {
      unmounted = umount2(dir_.c_str(), 0) == 0 || errno == EINVAL;
      if (!unmounted) sleepMs(100);
    }
    if (!unmounted) umount2(dir_.c_str(), MNT_DETACH);
    // ntfs-3g writes its last sectors and lets go of the device after the
    // unmount; the next user of the device must not find it half written.
    for (int i = 0; i < kReleaseWaitAttempts; ++i) {
      int fd = open(device_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        break;
      }
      sleepMs(100);
    }
    rmdir(dir_.c_str());
    if (!unmounted) setLastError("unmount " + dir_ + ": busy, detached lazily");
    return unmounted;
  }

  bool exists(const std::string& rel) override {
    struct stat st {};
    return lstat(full(rel).c_str(), &st) == 0;
  }

  uint32_t attributes(const std::string& rel) override {
    std::string path = full(rel);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      setLastError("attributes of " + path + ": " + std::strerror(errno));
      return kInvalidFileAttributes;
    }
    unsigned char be[4];
    if (getxattr(path.c_str(), kAttribXattr, be, sizeof be) == sizeof be)
      return static_cast<uint32_t>(be[0]) << 24 | be[1] << 16 | be[2] << 8 | be[3];
    return S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  }

  bool setAttributes(const std::string& rel, uint32_t attributes) override {
    std::string path = full(rel);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      setLastError("set attributes of " + path + ": " + std::strerror(errno));
      return false;
    }
    uint32_t value = attributes & ~static_cast<uint32_t>(kAttrDirectory);
    if (value & ~static_cast<uint32_t>(kAttrNormal)) value &= ~static_cast<uint32_t>(kAttrNormal);
    if (S_ISDIR(st.st_mode)) value = (value & ~static_cast<uint32_t>(kAttrNormal)) | kAttrDirectory;
    unsigned char be[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                           static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    if (setxattr(path.c_str(), kAttribXattr, be, sizeof be, 0) != 0) {
      setLastError("set attributes of " + path + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  bool remove(const std::string& rel) override {
    std::string path = full(rel);
    uint32_t a = attributes(rel);
    if (a == kInvalidFileAttributes) return false;
    if (a & kAttrReadOnly) {
      setLastError("delete " + path + ": the file is read-only");
      return false;
    }
    if (unlink(path.c_str()) != 0) {
      setLastError("delete " + path + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  bool fetch(const std::string&) override { return true; }
  bool prepareParents(const std::string&) override { return true; }

 private:
  std::string full(const std::string& rel) const { return rel.empty() ? dir_ : dir_ + "/" + rel; }

  std::string device_;
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace

std::shared_ptr<Route> openNtfsRoute(const std::string& device, const std::string& dir) {
  auto route = std::make_shared<NtfsRoute>(device, dir);
  if (!route->mount()) return nullptr;
  return route;
}

}  // namespace detail
}  // namespace platform
