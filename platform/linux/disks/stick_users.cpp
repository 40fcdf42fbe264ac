#include "platform/linux/disks/stick_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/linux/session/kernel_text.h"

namespace platform {
namespace detail {

namespace {

// How long the programs that served an unmounted file system (a FUSE daemon
// flushing its last writes) get to let go of the stick, and how long anyone
// else who has a partition of it open does.
constexpr int kWaitAfterUnmountMs = 10000;
constexpr int kWaitOtherwiseMs = 2000;
constexpr int kWaitStepMs = 100;

std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Every block device showing the stick, by device number; true for those
// that show only a part of it (partitions, offset loop devices, and what is
// stacked on them), which only file systems and partition tools open.
using Family = std::map<dev_t, bool>;

struct LoopView {
  dev_t rdev = 0;
  loop_info64 info{};
};

std::vector<LoopView> attachedLoops() {
  std::vector<LoopView> loops;
  for (const std::string& name : directoryEntries("/sys/block")) {
    if (name.compare(0, 4, "loop") != 0) continue;
    struct stat st {};
    if (stat(("/sys/block/" + name + "/loop").c_str(), &st) != 0) continue;  // not attached
    LoopView v;
    v.rdev = parseDev(readFirstLine("/sys/block/" + name + "/dev"));
    const int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat node {};
    const bool ok = fstat(fd, &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == v.rdev &&
                    ioctl(fd, LOOP_GET_STATUS64, &v.info) == 0;
    close(fd);
    if (ok) loops.push_back(v);
  }
  return loops;
}

Family familyOf(const DiskInfo& disk, const struct stat* image) {
  Family family;
  if (!disk.virtualStick) family[disk.rdev] = false;
  const std::vector<LoopView> loops = attachedLoops();
  for (bool grown = true; grown;) {
    grown = false;
    for (const LoopView& l : loops) {
      if (family.count(l.rdev)) continue;
      const bool part = l.info.lo_offset != 0 || l.info.lo_sizelimit != 0;
      const bool overImage = image && l.info.lo_rdevice == 0 &&
                             static_cast<dev_t>(l.info.lo_device) == image->st_dev &&
                             static_cast<ino_t>(l.info.lo_inode) == image->st_ino;
      auto below = family.find(static_cast<dev_t>(l.info.lo_rdevice));
      if (overImage || (l.info.lo_rdevice != 0 && below != family.end())) {
        family[l.rdev] = part || (below != family.end() && below->second);
        grown = true;
      }
    }
    // Kernel partitions of every member (sdb1, or loop5p1 with partition scanning).
    Family found = family;
    for (const auto& member : family) {
      const std::string sys = "/sys/dev/block/" + devText(member.first);
      for (const std::string& name : directoryEntries(sys)) {
        if (readFirstLine(sys + "/" + name + "/partition").empty()) continue;
        const dev_t p = parseDev(readFirstLine(sys + "/" + name + "/dev"));
        if (p && !found.count(p)) {
          found[p] = true;
          grown = true;
        }
      }
    }
    family = found;
  }
  return family;
}

struct Mount {
  dev_t dev = 0;
  std::string point;
  std::string type;
  std::string source;
};

// Mount points come with spaces and the like as octal escapes.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Mount> mounts() {
  std::vector<Mount> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, dev, root, point;
    Mount m;
    head >> id >> parent >> dev >> root >> point;
    tail >> m.type >> m.source;
    m.dev = parseDev(dev);
    m.point = unescape(point);
    m.source = unescape(m.source);
    out.push_back(m);
  }
  return out;
}

bool mountOfFamily(const Mount& m, const Family& family) {
  if (family.count(m.dev)) return true;
  struct stat st {};
  return !m.source.empty() && m.source[0] == '/' && stat(m.source.c_str(), &st) == 0 &&
         S_ISBLK(st.st_mode) && family.count(st.st_rdev);
}

struct Opener {
  pid_t pid = 0;
  std::string what;          // the device or image it has open
  bool fuseDaemon = false;   // it also has /dev/fuse open
};

// Other processes that have a part of the stick, or its image file, open.
std::vector<Opener> openers(const Family& family, const struct stat* image) {
  std::vector<Opener> out;
  struct stat fuse {};
  const bool haveFuse = stat("/dev/fuse", &fuse) == 0;
  const pid_t self = getpid();
  for (const std::string& name : directoryEntries("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid == self) continue;
    const std::string fdDir = "/proc/" + name + "/fd/";
    Opener o;
    o.pid = pid;
    for (const std::string& fd : directoryEntries(fdDir)) {
      struct stat st {};
      if (stat((fdDir + fd).c_str(), &st) != 0) continue;
      if (S_ISBLK(st.st_mode)) {
        auto member = family.find(st.st_rdev);
        if (member != family.end() && member->second) o.what = "device " + devText(st.st_rdev);
      } else if (S_ISREG(st.st_mode) && image && st.st_dev == image->st_dev &&
                 st.st_ino == image->st_ino) {
        o.what = "image file";
      } else if (haveFuse && S_ISCHR(st.st_mode) && st.st_rdev == fuse.st_rdev) {
        o.fuseDaemon = true;
      }
    }
    if (!o.what.empty()) out.push_back(o);
  }
  return out;
}

std::string processName(pid_t pid) {
  return readFirstLine("/proc/" + std::to_string(pid) + "/comm");
}

// A FUSE file system that names no device (fusefat names itself) is found
// by its daemon: the mount points on its command line.
void addDaemonMounts(pid_t pid, const std::vector<Mount>& all, std::set<std::string>& points) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) {
    if (arg.empty() || arg[0] != '/') continue;
    char* real = realpath(arg.c_str(), nullptr);
    if (!real) continue;
    const std::string path(real);
    std::free(real);
    for (const Mount& m : all)
      if (m.point == path && (m.type == "fuse" || m.type.compare(0, 5, "fuse.") == 0))
        points.insert(path);
  }
}

// What the other programs wrote through their own devices of the stick may
// still lie in those devices' caches, where a later flush would put it over
// ours: pushed down into the image or disk now, the partitions' devices
// before the whole ones they are stacked on.
void flushFamily(const Family& family) {
  for (bool partLevel : {true, false}) {
    for (const auto& member : family) {
      if (member.second != partLevel) continue;
      char* sys = realpath(("/sys/dev/block/" + devText(member.first)).c_str(), nullptr);
      if (!sys) continue;
      const std::string name = std::string(sys).substr(std::string(sys).rfind('/') + 1);
      std::free(sys);
      const int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == member.first) fsync(fd);
      close(fd);
    }
  }
}

}  // namespace

bool freeStickFromOthers(const DiskInfo& disk, bool unmount) {
  const std::string what = "disk " + std::to_string(disk.number) + " (" +
                           (disk.virtualStick ? disk.imagePath : disk.devicePath) + ")";
  struct stat imageStat {};
  const struct stat* image = nullptr;
  if (disk.virtualStick) {
    // The image as the registry holds it, never looked up by its name.
    if (disk.imageDev == 0 && disk.imageIno == 0) {
      setLastError(what + ": the image file is not known");
      return false;
    }
    imageStat.st_dev = disk.imageDev;
    imageStat.st_ino = disk.imageIno;
    image = &imageStat;
  }
  const Family family = familyOf(disk, image);
  const std::vector<Mount> all = mounts();
  std::set<std::string> points;
  std::map<std::string, std::string> sourceOf;
  for (const Mount& m : all)
    if (mountOfFamily(m, family)) points.insert(m.point);
  for (const Opener& o : openers(family, image))
    if (o.fuseDaemon) addDaemonMounts(o.pid, all, points);
  for (const Mount& m : all) sourceOf[m.point] = m.source;

  // A loop device of another program over the image (at any offset) or over
  // the disk shows the stick to whoever uses it, now or later: what we wrote
  // under it would meet what it caches or writes. Ours were finished before
  // this. Such a stick is refused, and nothing of it is unmounted.
  for (const LoopView& l : attachedLoops()) {
    const bool overImage = image && l.info.lo_rdevice == 0 &&
                           static_cast<dev_t>(l.info.lo_device) == image->st_dev &&
                           static_cast<ino_t>(l.info.lo_inode) == image->st_ino;
    const bool overDisk = l.info.lo_rdevice != 0 && static_cast<dev_t>(l.info.lo_rdevice) == disk.rdev;
    if ((!overImage && !overDisk) || l.rdev == disk.rdev || isOwnLoopDevice(l.rdev)) continue;
    if (overImage && attachedByLiveRun(l.rdev, disk.imagePath)) continue;
    std::string mounted;
    for (const std::string& p : points) mounted += (mounted.empty() ? ", mounted at " : ", ") + p;
    setLastError(what + " is shown by loop device /dev/loop" + std::to_string(minor(l.rdev)) + " (offset " +
                 std::to_string(l.info.lo_offset) + ") of another program" + mounted + ": refusing to write it");
    return false;
  }

  // Deepest first, so nothing mounted inside another is in the way. No force
  // and no lazy unmount: a file system with open files stays, and the stick
  // is refused.
  std::vector<std::string> order(points.begin(), points.end());
  std::sort(order.begin(), order.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& p : order) {
    if (!unmount) {
      setLastError(what + " is mounted at " + p + " (" + sourceOf[p] + "): left as it is", FailureKind::InUse);
      return false;
    }
    if (umount2(p.c_str(), 0) != 0) {
      setLastError(what + " is mounted at " + p + " (" + sourceOf[p] +
                   ") and cannot be unmounted: " + std::strerror(errno) + ": refusing to write it");
      return false;
    }
  }

  // Holders the kernel knows of (device mapper, RAID) are never ours to end.
  for (const auto& member : family) {
    const std::vector<std::string> holders =
        directoryEntries("/sys/dev/block/" + devText(member.first) + "/holders");
    if (!holders.empty()) {
      setLastError(what + " is held by " + holders.front() + ": refusing to write it");
      return false;
    }
  }

  const int bound = order.empty() ? kWaitOtherwiseMs : kWaitAfterUnmountMs;
  for (int waited = 0;; waited += kWaitStepMs) {
    const Family now = familyOf(disk, image);
    const std::vector<Opener> left = openers(now, image);
    if (left.empty()) {
      flushFamily(now);
      return true;
    }
    if (waited >= bound) {
      const Opener& o = left.front();
      setLastError(what + " is in use: process " + std::to_string(o.pid) + " (" +
                   processName(o.pid) + ") has its " + o.what + " open: refusing to write it");
      return false;
    }
    usleep(kWaitStepMs * 1000);
  }
}

}  // namespace detail
}  // namespace platform
