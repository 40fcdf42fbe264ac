#include "platform/linux/disks/disk_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/disk_handle.h"
#include "platform/disk_handover.h"
#include "platform/error.h"
#include "platform/identity_text.h"
#include "platform/linux/disks/disk_events.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/linux/disks/stick_notice.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/linux/session/kernel_text.h"
#include "platform/linux/session/process_facts.h"
#include "platform/linux/session/user_open.h"

namespace platform {
namespace detail {

bool DiskInfo::writable() const {
  return virtualStick || (busType == kBusTypeUsb && removable);
}

bool DiskInfo::readOnly() const { return readFirstLine("/sys/block/" + sysName + "/ro") == "1"; }

namespace {

// STORAGE_BUS_TYPE values for the buses a sysfs path reveals.
constexpr int kBusUnknown = 0;
constexpr int kBusScsi = 1;
constexpr int kBusSata = 0x0B;
constexpr int kBusSd = 0x0C;
constexpr int kBusVirtual = 0x0E;
constexpr int kBusNvme = 0x11;

struct Slot {
  DiskInfo info;
  std::unique_ptr<LoopDevice> loop;  // virtual sticks
};

struct Registry {
  std::mutex mutex;
  std::map<int, Slot> slots;  // by disk number
  uint64_t nextInstance = 1;
  bool scanned = false;
  std::map<std::pair<std::string, dev_t>, int> parentNumbers;  // sysName and device
};

Registry& registry() {
  static Registry* r = new Registry;  // the exit handler still detaches from it
  return *r;
}

std::string resolvedPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string s(real);
  std::free(real);
  return s;
}

int busTypeOf(const std::string& sysPath) {
  if (sysPath.find("/usb") != std::string::npos) return kBusTypeUsb;
  if (sysPath.find("/virtio") != std::string::npos) return kBusVirtual;
  if (sysPath.find("/nvme") != std::string::npos) return kBusNvme;
  if (sysPath.find("/mmc") != std::string::npos) return kBusSd;
  if (sysPath.find("/ata") != std::string::npos) return kBusSata;
  if (sysPath.find("/host") != std::string::npos) return kBusScsi;
  return kBusUnknown;
}

// The serial number of the USB device a disk's SCSI device lies under: the
// nearest folder above it that is a USB device (it has "idVendor"). Empty
// for a disk on another bus, or a USB device that gives none.
std::string usbSerialOf(const std::string& deviceDir) {
  constexpr int kMaxLevels = 8;
  std::string dir = deviceDir;
  for (int level = 0; level < kMaxLevels && dir.size() > 1; ++level) {
    struct stat st {};
    if (stat((dir + "/idVendor").c_str(), &st) == 0) return identityText(readFirstLine(dir + "/serial"));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    dir.erase(slash);
  }
  return std::string();
}

// Whole disks the hardware gives: entries of /sys/block that have a device
// behind them. Loop devices are disks only when this process made them
// virtual sticks; optical drives are not physical drives.
std::vector<DiskInfo> scanSysfs() {
  std::vector<DiskInfo> found;
  DIR* dir = opendir("/sys/block");
  if (!dir) return found;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name[0] == '.' || name.compare(0, 4, "loop") == 0 || name.compare(0, 2, "sr") == 0)
      continue;
    std::string sys = "/sys/block/" + name;
    struct stat st {};
    if (stat((sys + "/device").c_str(), &st) != 0) continue;
    if (readFirstLine(sys + "/hidden") == "1") continue;
    DiskInfo d;
    d.sysName = name;
    d.devicePath = "/dev/" + name;
    d.rdev = parseDev(readFirstLine(sys + "/dev"));
    d.busType = busTypeOf(resolvedPath(sys));
    d.removable = readFirstLine(sys + "/removable") == "1";
    readSysfsIdentity(sys, d.vendor, d.model);
    d.serial = usbSerialOf(resolvedPath(sys + "/device"));
    found.push_back(d);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const DiskInfo& a, const DiskInfo& b) { return a.sysName < b.sysName; });
  return found;
}

int lowestFreeNumber(const Registry& r) {
  for (int n = 0; n < kMaxPhysicalDrives; ++n)
    if (!r.slots.count(n)) return n;
  return -1;
}

constexpr int kLoopMajor = 7;

// A stick of the parent: its device must be a loop device over a regular
// file the kernel names as that image, or it is not taken (nothing else may
// become writable so). The file's identity is read from the loop device
// itself, never by opening the name.
bool parentStickSound(const std::string& device, dev_t rdev, const std::string& image, DiskInfo& info) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  loop_info64 li {};
  const bool sound = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev &&
                     major(rdev) == kLoopMajor && ioctl(fd, LOOP_GET_STATUS64, &li) == 0 && li.lo_rdevice == 0;
  close(fd);
  if (!sound || image.empty() || loopBackingFile(rdev) != image) return false;
  info.imageDev = static_cast<dev_t>(li.lo_device);
  info.imageIno = static_cast<ino_t>(li.lo_inode);
  return true;
}

// The record that this process attached the stick: "<start time>\t<image>",
// in the run directory that only we can write.
void recordStick(dev_t rdev, const std::string& image) {
  pid_t parent = 0;
  unsigned long long started = 0;
  const std::string dir = runDirectory();
  if (dir.empty() || !processFacts(getpid(), parent, started)) return;
  const std::string path = dir + stickRecordName(devText(rdev));
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = stickRecordText(started, image);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) unlink(path.c_str());
  close(fd);
}

void forgetStickRecord(dev_t rdev) {
  const std::string dir = runDirectory();
  if (!dir.empty()) unlink((dir + stickRecordName(devText(rdev))).c_str());
}

bool readRecord(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char buf[4096];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0 && st.st_nlink == 1)
    n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return false;
  text.assign(buf, static_cast<size_t>(n));
  return true;
}

// Whether a live ancestor of ours attached this very loop device over this
// image, by its own record in its private run directory. The hand-over in
// the environment only numbers disks; anyone can set it, so it alone never
// makes a device writable.
bool attachedByAncestor(dev_t rdev, const std::string& image) {
  pid_t pid = getppid();
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid_t parent = 0;
    unsigned long long started = 0;
    if (!processFacts(pid, parent, started)) return false;
    const std::string dir = runDirectoryOf(pid);
    std::string text;
    if (!dir.empty() && privateDirectory(dir.substr(0, dir.size() - 1)) &&
        readRecord(dir + stickRecordName(devText(rdev)), text) && text == stickRecordText(started, image))
      return true;
    pid = parent;
  }
  return false;
}

}  // namespace

bool attachedByLiveRun(dev_t rdev, const std::string& image) {
  const std::string self = runDirectoryOf(getpid());
  if (self.empty()) return false;
  const std::string base = self.substr(0, self.substr(0, self.size() - 1).rfind('/') + 1);
  DIR* d = opendir(base.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (found || name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    pid_t parent = 0;
    unsigned long long started = 0;
    std::string text;
    found = pid != getpid() && processFacts(pid, parent, started) && privateDirectory(base + name) &&
            readRecord(base + name + "/" + stickRecordName(devText(rdev)), text) &&
            text == stickRecordText(started, image);
  }
  closedir(d);
  return found;
}

namespace {

// Caller holds the mutex; once, before the first scan numbers anything.
void adoptParentNumbersLocked(Registry& r) {
  const char* text = std::getenv(kDiskNumbersVariable);
  if (!text) return;
  for (const HandedDisk& d : parseDiskNumbers(text)) {
    const dev_t rdev = parseDev(d.deviceId);
    if (r.slots.count(d.number) || rdev == 0) continue;
    if (!d.virtualStick) {
      r.parentNumbers[{d.name, rdev}] = d.number;
    } else if (DiskInfo found; parentStickSound(d.name, rdev, d.imagePath, found) &&
                               attachedByAncestor(rdev, d.imagePath)) {
      Slot& slot = r.slots[d.number];
      slot.info.imageDev = found.imageDev;
      slot.info.imageIno = found.imageIno;
      slot.info.number = d.number;
      slot.info.instance = r.nextInstance++;
      slot.info.sysName = d.name.substr(d.name.rfind('/') + 1);
      slot.info.devicePath = d.name;
      slot.info.rdev = rdev;
      slot.info.virtualStick = true;
      slot.info.imagePath = d.imagePath;
      slot.info.busType = kBusTypeUsb;
      slot.info.removable = true;
      // The hand-over carries no identity: shown as any virtual stick.
      const StickIdentity shown;
      slot.info.vendor = shown.vendor;
      slot.info.model = shown.model;
    }
  }
}

// Keeps numbers of disks still present, frees those of vanished disks and
// numbers new ones. Caller holds the mutex.
void rescanLocked(Registry& r) {
  if (!r.scanned) {
    // The first look at the disks is a run's start: what dead runs left
    // goes first.
    ensureExitCleanup();
    adoptParentNumbersLocked(r);
  }
  std::vector<DiskInfo> now = scanSysfs();
  for (auto it = r.slots.begin(); it != r.slots.end();) {
    const DiskInfo& d = it->second.info;
    bool present = d.virtualStick || std::any_of(now.begin(), now.end(), [&](const DiskInfo& n) {
                     return n.sysName == d.sysName && n.rdev == d.rdev;
                   });
    it = present ? std::next(it) : r.slots.erase(it);
  }
  // Numbers handed down by the parent process go first, so no other disk
  // takes them; the rest get the lowest free ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (DiskInfo& n : now) {
      bool known = std::any_of(r.slots.begin(), r.slots.end(), [&](const auto& s) {
        return !s.second.info.virtualStick && s.second.info.sysName == n.sysName &&
               s.second.info.rdev == n.rdev;
      });
      if (known) continue;
      auto parent = r.parentNumbers.find({n.sysName, n.rdev});
      const bool inherited = parent != r.parentNumbers.end() && !r.slots.count(parent->second);
      if (pass == 0 && !inherited) continue;
      int number = inherited ? parent->second : lowestFreeNumber(r);
      if (number < 0) break;
      n.number = number;
      n.instance = r.nextInstance++;
      r.slots[number].info = n;
    }
  }
  r.scanned = true;
}

}  // namespace

std::vector<DiskInfo> listDisks() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  rescanLocked(r);
  std::vector<DiskInfo> out;
  for (const auto& s : r.slots) out.push_back(s.second.info);
  return out;
}

bool findDisk(int number, DiskInfo& out) {
  if (!isDiskNumberInRange(number)) return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  rescanLocked(r);
  auto it = r.slots.find(number);
  if (it == r.slots.end()) {
    setLastError("no disk " + std::to_string(number));
    return false;
  }
  out = it->second.info;
  return true;
}

bool findDiskByInstance(uint64_t instance, DiskInfo& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.scanned) rescanLocked(r);
  for (const auto& s : r.slots)
    if (s.second.info.instance == instance) {
      out = s.second.info;
      return true;
    }
  return false;
}

void readSysfsIdentity(const std::string& sysDir, std::string& vendor, std::string& model) {
  vendor = identityText(readFirstLine(sysDir + "/device/vendor"));
  model = identityText(readFirstLine(sysDir + "/device/model"));
  if (model.empty()) model = identityText(readFirstLine(sysDir + "/device/name"));
}

int attachStick(const std::string& imagePath, const StickIdentity& shownAs) {
  if (imagePath.empty()) {
    setLastError("no image file given");
    return -1;
  }
  // Opened once, with the rights of the user root works for (the name is
  // theirs); everything after acts on what was opened. A file we may only
  // read becomes a stick we may only read.
  int fd = openAsTheUser(imagePath, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = openAsTheUser(imagePath, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    setLastError("image file " + imagePath + ": " + std::strerror(errno));
    return -1;
  }
  const int number = attachStickFile(fd, shownAs, imagePath);
  close(fd);
  return number;
}

int attachStickFile(int descriptor, const StickIdentity& shownAs, const std::string& givenName) {
  const std::string named = givenName.empty() ? std::string("the image file") : "image file " + givenName;
  struct stat st {};
  const int flags = descriptor >= 0 ? fcntl(descriptor, F_GETFL) : -1;
  if (flags < 0 || (flags & O_PATH) || fstat(descriptor, &st) != 0) {
    setLastError(named + " is not open");
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    setLastError(named + " is not a regular file");
    return -1;
  }
  const int mode = flags & O_ACCMODE;
  if (mode != O_RDONLY && mode != O_RDWR) {
    setLastError(named + " is not open for reading");
    return -1;
  }
  const bool readOnly = mode != O_RDWR;
  atProcessExit(kExitStageDisks, detachAllSticks);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  rescanLocked(r);
  for (const auto& s : r.slots)
    if (s.second.info.virtualStick && s.second.info.imageDev == st.st_dev && s.second.info.imageIno == st.st_ino) {
      setLastError(named + " is already attached as disk " + std::to_string(s.first));
      return -1;
    }
  int number = lowestFreeNumber(r);
  if (number < 0) {
    setLastError("no free disk number for " + named);
    return -1;
  }
  std::unique_ptr<LoopDevice> loop = LoopDevice::attachFile(descriptor, readOnly);
  if (!loop) return -1;
  loop->markProgramsOwn();
  // The name the kernel shows for the file the device now holds: for the
  // user's eyes and the records, never opened again.
  std::string shownName = loopBackingFile(loop->rdev());
  if (shownName.empty()) shownName = givenName;
  Slot& slot = r.slots[number];
  slot.info.number = number;
  slot.info.instance = r.nextInstance++;
  slot.info.sysName = loop->path().substr(5);
  slot.info.devicePath = loop->path();
  slot.info.rdev = loop->rdev();
  slot.info.virtualStick = true;
  slot.info.imagePath = shownName;
  slot.info.imageFd = loop->backingFd();
  slot.info.imageDev = st.st_dev;
  slot.info.imageIno = st.st_ino;
  slot.info.busType = kBusTypeUsb;
  slot.info.removable = true;
  slot.info.vendor = identityText(shownAs.vendor);
  slot.info.model = identityText(shownAs.model);
  slot.loop = std::move(loop);
  recordStick(slot.info.rdev, shownName);
  StickNotice notice;
  notice.attachedBy = static_cast<uint32_t>(getpid());
  notice.imagePath = shownName;
  notice.vendor = slot.info.vendor;
  notice.model = slot.info.model;
  notice.imageDevice = static_cast<uint64_t>(st.st_dev);
  notice.imageFile = static_cast<uint64_t>(st.st_ino);
  postStickNotice(slot.info.rdev, notice);
  return number;
}

bool isAttachedStick(const std::string& sysName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return std::any_of(r.slots.begin(), r.slots.end(), [&](const auto& s) {
    return s.second.info.virtualStick && s.second.info.sysName == sysName;
  });
}

std::vector<std::string> attachedStickNames() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& s : r.slots)
    if (s.second.info.virtualStick) names.push_back(s.second.info.sysName);
  return names;
}

}  // namespace detail

int diskNumberOfDevice(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    setLastError(path + ": " + std::strerror(errno));
    return -1;
  }
  if (!S_ISBLK(st.st_mode)) {
    setLastError(path + " is not a disk device");
    return -1;
  }
  for (const detail::DiskInfo& d : detail::listDisks())
    if (d.rdev == st.st_rdev) return d.number;
  const std::string sys = "/sys/dev/block/" + detail::devText(st.st_rdev);
  if (!detail::readFirstLine(sys + "/partition").empty()) {
    const std::string whole = detail::resolvedPath(sys + "/..");
    setLastError(path + " is a partition; give the whole disk, /dev/" + whole.substr(whole.rfind('/') + 1));
  } else {
    setLastError(path + " is not a disk the program looks at");
  }
  return -1;
}

namespace detail {

bool isUsbDevicePath(const std::string& sysPath) { return busTypeOf(sysPath) == kBusTypeUsb; }

bool detachStick(int number) {
  DiskInfo info;
  if (!findDisk(number, info)) return false;
  if (!info.virtualStick) {
    setLastError("disk " + std::to_string(number) + " is not a virtual stick");
    return false;
  }
  // Volumes first: their routes are finished and their loop devices dropped.
  announceDiskGone(info.instance);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.slots.find(number);
  if (it != r.slots.end() && it->second.info.instance == info.instance) {
    if (it->second.loop) {
      forgetStickRecord(info.rdev);
      withdrawStickNotice(info.rdev);
    }
    r.slots.erase(it);
  }
  return true;
}

void detachAllSticks() {
  std::vector<int> sticks;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& s : r.slots)
      if (s.second.info.virtualStick) sticks.push_back(s.first);
  }
  for (int n : sticks) detachStick(n);
}

std::string diskNumbersForChild() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.scanned) rescanLocked(r);
  std::vector<HandedDisk> disks;
  for (const auto& s : r.slots) {
    const DiskInfo& d = s.second.info;
    HandedDisk h;
    h.number = s.first;
    h.virtualStick = d.virtualStick;
    h.name = d.virtualStick ? d.devicePath : d.sysName;
    h.deviceId = devText(d.rdev);
    h.imagePath = d.imagePath;
    disks.push_back(h);
  }
  return diskNumbersEntry(disks);
}

std::string kernelPartitionNode(const DiskInfo& disk, uint64_t startOffset, uint64_t length) {
  std::string sys = "/sys/block/" + disk.sysName;
  DIR* dir = opendir(sys.c_str());
  if (!dir) return std::string();
  std::string found;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, disk.sysName.size(), disk.sysName) != 0 || name == disk.sysName) continue;
    std::string part = sys + "/" + name;
    if (readFirstLine(part + "/partition").empty()) continue;
    uint64_t start = std::strtoull(readFirstLine(part + "/start").c_str(), nullptr, 10) * 512;
    uint64_t size = std::strtoull(readFirstLine(part + "/size").c_str(), nullptr, 10) * 512;
    if (start != startOffset || size != length) continue;
    std::string node = "/dev/" + name;
    struct stat st {};
    if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == parseDev(readFirstLine(part + "/dev")))
      found = node;
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace detail
}  // namespace platform
