#include "platform/linux/disks/disk_claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/linux/disks/disk_events.h"
#include "platform/linux/disks/stick_users.h"

namespace platform {
namespace detail {

namespace {

// udev's workers lock a whole disk while they probe it (after every change
// of its table, a write lock while they re-read it): a claim waits for udev
// to finish, bounded, and never calls udev another job. Another holder is
// given a second before the stick counts as another job's.
constexpr auto kUdevWait = std::chrono::seconds(10);
constexpr auto kOtherHolderWait = std::chrono::seconds(1);
constexpr unsigned kLockRetryMs = 100;
// Present while udev has events queued that its workers have not finished.
constexpr char kUdevQueue[] = "/run/udev/queue";

struct Claim {
  int lockFd = -1;       // flock'ed image file or whole-disk node
  bool lockShared = false;  // lockFd shares the stick's held image description
  int exclusiveFd = -1;  // the job's O_EXCL open of the whole-disk device
  int users = 0;
  bool job = false;
  std::thread::id jobThread;
};

struct Claims {
  std::mutex mutex;
  std::map<uint64_t, Claim> byInstance;
};

// The disk each thread's job held last, to tell a pull from other faults.
thread_local DiskInfo t_jobDisk;
thread_local bool t_hasJobDisk = false;

Claims& claims() {
  static Claims* c = new Claims;  // outlives the exit handler's releases
  return *c;
}

std::string diskText(const DiskInfo& disk) {
  return "disk " + std::to_string(disk.number) + " (" +
         (disk.virtualStick ? disk.imagePath : disk.devicePath) + ")";
}

std::string processText(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// The process that holds the flock on this file, from /proc/locks; 0 when
// none is listed.
pid_t flockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string num, kind, mode, access, pid, file;
    f >> num >> kind;
    if (kind != "FLOCK") continue;
    f >> mode >> access >> pid >> file;
    if (file == id) return static_cast<pid_t>(std::atol(pid.c_str()));
  }
  return 0;
}

bool isUdev(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name == "systemd-udevd" || name == "(udev-worker)" || name.rfind("udev", 0) == 0;
}

// The kind of a failed open of a device the registry listed a moment ago:
// a node that is no longer there went with its device.
FailureKind openFailureKind(int err) {
  return err == ENOENT ? FailureKind::StickRemoved : failureKindOfErrno(err);
}

// Waits, bounded, until udev has worked off the events queued for the disks
// (its queue file is gone); a job's table write would only race them.
void waitForUdevQueue(std::chrono::steady_clock::time_point deadline) {
  while (access(kUdevQueue, F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    usleep(kLockRetryMs * 1000);
}

// What the claim locks: a disk's node; a virtual stick's image file, so
// that runs with loop devices of their own over one image exclude each
// other. The image this process attached is the description it holds (its
// lock is dropped by hand on release); one a parent attached is opened by
// the name the kernel shows and taken only when it is the very file the
// loop device holds. -1 with lastError().
int lockTarget(const DiskInfo& disk, bool& shared) {
  shared = false;
  if (disk.virtualStick && disk.imageFd >= 0) {
    struct stat st {};
    if (fstat(disk.imageFd, &st) == 0 && st.st_dev == disk.imageDev && st.st_ino == disk.imageIno) {
      const int fd = fcntl(disk.imageFd, F_DUPFD_CLOEXEC, 3);
      if (fd >= 0) {
        shared = true;
        return fd;
      }
    }
    setLastError("the image of " + diskText(disk) + " is no longer held: " + std::strerror(errno));
    return -1;
  }
  const std::string path = disk.virtualStick ? disk.imagePath : disk.devicePath;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  const bool same = fd >= 0 && fstat(fd, &st) == 0 &&
                    (disk.virtualStick ? S_ISREG(st.st_mode) && st.st_dev == disk.imageDev && st.st_ino == disk.imageIno
                                       : S_ISBLK(st.st_mode) && st.st_rdev == disk.rdev);
  if (!same) {
    const int err = errno;
    setLastError("open " + path + " to claim " + diskText(disk) + ": " +
                     (fd < 0 ? std::strerror(err) : "not the file or device of that disk"),
                 fd < 0 ? openFailureKind(err) : FailureKind::StickRemoved);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Caller holds the mutex.
bool takeLockLocked(const DiskInfo& disk, Claim& c) {
  const auto start = std::chrono::steady_clock::now();
  if (!disk.virtualStick) waitForUdevQueue(start + kUdevWait);
  bool shared = false;
  const int fd = lockTarget(disk, shared);
  if (fd < 0) return false;
  pid_t holder = 0;
  bool udevHolds = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      c.lockFd = fd;
      c.lockShared = shared;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // The holder as last seen: a look at /proc/locks that misses it (the
    // holder going away as it is read) does not cut udev's wait short.
    if (const pid_t seen = flockHolder(fd)) {
      holder = seen;
      udevHolds = isUdev(seen);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= (udevHolds ? kUdevWait : kOtherHolderWait)) break;
    usleep(kLockRetryMs * 1000);
  }
  if (udevHolds) {
    setLastError(diskText(disk) + " is still being examined by the system (udev, " + processText(holder) +
                     ") after " + std::to_string(kUdevWait.count()) + " s: refusing to write it",
                 FailureKind::InUse);
  } else {
    setLastError(diskText(disk) + " is in use by another job" +
                     (holder > 0 ? " of " + processText(holder) : std::string()) + ": refusing to write it",
                 FailureKind::InUse);
  }
  close(fd);
  return false;
}

void releaseLocked(Claims& all, uint64_t instance, bool job) {
  auto it = all.byInstance.find(instance);
  if (it == all.byInstance.end()) return;
  Claim& c = it->second;
  if (job) {
    c.job = false;
    if (c.exclusiveFd >= 0) close(c.exclusiveFd);
    c.exclusiveFd = -1;
  }
  if (--c.users > 0) return;
  if (c.lockFd >= 0) {
    if (c.lockShared) flock(c.lockFd, LOCK_UN);  // the stick still holds the description
    close(c.lockFd);  // drops the flock
  }
  all.byInstance.erase(it);
}

void release(uint64_t instance, bool job) {
  {
    Claims& all = claims();
    std::lock_guard<std::mutex> lock(all.mutex);
    releaseLocked(all, instance, job);
  }
  // A job's end lets go of what the process opened of the disk for it (its
  // routes and partition windows): the next job, of this process or another,
  // finds nothing of this one in its way.
  if (job) announceUseEnding(instance);
}

DiskClaim makeToken(uint64_t instance, bool job) {
  return DiskClaim(reinterpret_cast<void*>(1), [instance, job](void*) { release(instance, job); });
}

}  // namespace

DiskClaim claimDiskUse(const DiskInfo& disk) {
  Claims& all = claims();
  std::lock_guard<std::mutex> lock(all.mutex);
  Claim& c = all.byInstance[disk.instance];
  if (c.job && c.jobThread != std::this_thread::get_id()) {
    setLastError(diskText(disk) + " is being made by another job of this program: refusing to write it");
    return nullptr;
  }
  if (c.lockFd < 0 && !takeLockLocked(disk, c)) {
    if (c.users == 0) all.byInstance.erase(disk.instance);
    return nullptr;
  }
  ++c.users;
  return makeToken(disk.instance, false);
}

namespace {

DiskClaim claimDiskExclusively(const DiskInfo& disk, bool unmountOthers) {
  {
    Claims& all = claims();
    std::lock_guard<std::mutex> lock(all.mutex);
    Claim& c = all.byInstance[disk.instance];
    if (c.job) {
      setLastError(diskText(disk) + " is being made by another job of this program: refusing a second");
      return nullptr;
    }
    if (c.lockFd < 0 && !takeLockLocked(disk, c)) {
      if (c.users == 0) all.byInstance.erase(disk.instance);
      return nullptr;
    }
    ++c.users;
    c.job = true;
    c.jobThread = std::this_thread::get_id();
  }
  DiskClaim token = makeToken(disk.instance, true);
  t_jobDisk = disk;
  t_hasJobDisk = true;
  // Our own mounts first (they are ours to finish), then everyone else's.
  announceUseEnding(disk.instance);
  if (!freeStickFromOthers(disk, unmountOthers)) return nullptr;
  // udev's probe of the partitions just unmounted may hold the disk a moment.
  const auto deadline = std::chrono::steady_clock::now() + kOtherHolderWait * 3;
  int fd = -1;
  while ((fd = open(disk.devicePath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)) < 0 && errno == EBUSY &&
         std::chrono::steady_clock::now() < deadline)
    usleep(kLockRetryMs * 1000);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY)
      setLastError(diskText(disk) + " cannot be held for the job (" + disk.devicePath + ": " +
                       std::strerror(err) + "): a file system or another program still holds it",
                   FailureKind::InUse);
    else
      setLastError(diskText(disk) + " cannot be held for the job (" + disk.devicePath + ": " +
                       std::strerror(err) + ")",
                   openFailureKind(err));
    return nullptr;
  }
  Claims& all = claims();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.byInstance[disk.instance].exclusiveFd = fd;
  return token;
}

}  // namespace

DiskClaim claimDiskForJob(const DiskInfo& disk) { return claimDiskExclusively(disk, true); }

DiskClaim claimUnusedDisk(const DiskInfo& disk) { return claimDiskExclusively(disk, false); }

bool heldByJob(uint64_t diskInstance) {
  Claims& all = claims();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.byInstance.find(diskInstance);
  return it != all.byInstance.end() && it->second.job;
}

bool diskGone(const DiskInfo& disk) {
  char node[64];
  std::snprintf(node, sizeof node, "/sys/dev/block/%u:%u", major(disk.rdev), minor(disk.rdev));
  struct stat st {};
  if (stat(node, &st) != 0) return errno == ENOENT;
  if (disk.virtualStick) {
    std::ifstream backing(std::string(node) + "/loop/backing_file");
    std::string file;
    return !std::getline(backing, file) || file.empty();
  }
  std::ifstream stateFile(std::string(node) + "/device/state");
  std::string state;
  if (std::getline(stateFile, state) && (state == "offline" || state == "deleted" || state == "transport-offline"))
    return true;
  std::ifstream sizeFile(std::string(node) + "/size");
  std::string size;
  return std::getline(sizeFile, size) && size == "0";
}

bool jobStickGone(unsigned graceMs) {
  if (!t_hasJobDisk) return false;
  const DiskInfo disk = t_jobDisk;
  if (diskGone(disk)) return true;
  if (disk.virtualStick) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (std::chrono::steady_clock::now() < deadline) {
    usleep(kLockRetryMs * 1000);
    if (diskGone(disk)) return true;
  }
  return false;
}

}  // namespace detail
}  // namespace platform
