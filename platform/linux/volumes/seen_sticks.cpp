// The sticks as the user's process sees them: sysfs for the disks, the
// table and file systems from whatever the process may read.
#include "platform/seen_sticks.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "formats/mbr_label.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/disks/stick_notice.h"
#include "platform/linux/session/kernel_text.h"
#include "platform/linux/tools/fs_probe.h"
#include "platform/linux/volumes/volume_registry.h"
#include "platform/sector_device.h"

namespace platform {

namespace {

using detail::DiskInfo;
using detail::FsProbe;

// GPT's basic data partition, the one GPT type Windows mounts.
const char kGptBasicData[] = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";

uint64_t sysfsSectors(const std::string& path) {
  return std::strtoull(detail::readFirstLine(path).c_str(), nullptr, 10);
}

// The partitions of a disk image or a device this process may read, with
// the file systems libblkid finds on those a system would mount.
bool readPartitions(const std::string& source, std::vector<SeenPartition>& out) {
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const detail::SectorDevice device(fd);
  drivelayout::DriveLayout layout;
  std::vector<mbrlabel::ScannedPartition> parts;
  const bool read = mbrlabel::readLayout(device, layout, &parts);
  const uint64_t size = device.sizeBytes();
  close(fd);
  if (!read) return false;
  for (const mbrlabel::ScannedPartition& p : parts) {
    SeenPartition s;
    s.number = p.partitionNumber;
    s.startOffset = p.startOffset;
    s.length = p.length;
    FsProbe fs;
    if ((detail::mountableType(p.type) || p.gptBasicData) && p.length > 0 && p.startOffset < size &&
        p.length <= size - p.startOffset && detail::probeFileSystem(source, p.startOffset, p.length, fs)) {
      s.fileSystem = detail::windowsFileSystemName(fs);
      s.label = fs.label;
    }
    out.push_back(s);
  }
  return true;
}

// udev writes unsafe bytes of a label as "\xNN".
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() &&
        std::sscanf(text.substr(i + 2, 2).c_str(), "%2x", &value) == 1) {
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string property(udev_device* device, const char* name) {
  const char* value = device ? udev_device_get_property_value(device, name) : nullptr;
  return value ? value : "";
}

// Whether a system would mount a volume on a partition of this type; true
// when the database does not say.
bool mountable(const std::string& scheme, const std::string& type) {
  if (scheme == "dos" && !type.empty())
    return detail::mountableType(static_cast<uint8_t>(std::strtoul(type.c_str(), nullptr, 16)));
  if (scheme == "gpt" && !type.empty()) return type == kGptBasicData;
  return true;
}

// One partition's file system as the system's device database has it:
// udev's properties where a udev daemon runs, else blkid's cache (which
// gives what it holds when the device cannot be opened to check).
void fileSystemFromDatabase(udev* context, blkid_cache cache, dev_t devnum, const std::string& node,
                            SeenPartition& s) {
  udev_device* device = context ? udev_device_new_from_devnum(context, 'b', devnum) : nullptr;
  FsProbe fs;
  fs.type = property(device, "ID_FS_TYPE");
  fs.version = property(device, "ID_FS_VERSION");
  fs.label = unescaped(property(device, "ID_FS_LABEL_ENC"));
  const bool mounts = mountable(property(device, "ID_PART_ENTRY_SCHEME"), property(device, "ID_PART_ENTRY_TYPE"));
  if (device) udev_device_unref(device);
  if (fs.type.empty() && cache) {
    const std::pair<const char*, std::string*> fields[] = {{"TYPE", &fs.type}, {"LABEL", &fs.label}};
    for (const auto& field : fields) {
      char* value = blkid_get_tag_value(cache, field.first, node.c_str());
      if (value) *field.second = value;
      std::free(value);
    }
  }
  if (!mounts) return;
  s.fileSystem = detail::windowsFileSystemName(fs);
  s.label = fs.label;
}

// The kernel's partitions of a disk the process may not open.
std::vector<SeenPartition> partitionsFromSysfs(const DiskInfo& disk) {
  std::vector<SeenPartition> out;
  const std::string sys = "/sys/block/" + disk.sysName;
  DIR* dir = opendir(sys.c_str());
  if (!dir) return out;
  udev* context = udev_new();
  blkid_cache cache = nullptr;
  if (blkid_get_cache(&cache, nullptr) != 0) cache = nullptr;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, disk.sysName.size(), disk.sysName) != 0 || name == disk.sysName) continue;
    const std::string part = sys + "/" + name;
    const int number = std::atoi(detail::readFirstLine(part + "/partition").c_str());
    const dev_t devnum = detail::parseDev(detail::readFirstLine(part + "/dev"));
    if (number <= 0 || devnum == 0) continue;
    SeenPartition s;
    s.number = number;
    s.startOffset = sysfsSectors(part + "/start") * 512;
    s.length = sysfsSectors(part + "/size") * 512;
    fileSystemFromDatabase(context, cache, devnum, "/dev/" + name, s);
    out.push_back(s);
  }
  closedir(dir);
  if (cache) blkid_put_cache(cache);
  if (context) udev_unref(context);
  std::sort(out.begin(), out.end(), [](const SeenPartition& a, const SeenPartition& b) { return a.number < b.number; });
  return out;
}

SeenStick seenFrom(const DiskInfo& disk) {
  SeenStick s;
  s.diskNumber = disk.number;
  s.devicePath = disk.devicePath;
  s.vendor = disk.vendor;
  s.model = disk.model;
  s.writeProtected = disk.readOnly();
  s.sizeBytes = sysfsSectors("/sys/block/" + disk.sysName + "/size") * 512;
  s.virtualStick = disk.virtualStick;
  s.imagePath = disk.imagePath;
  s.serial = disk.serial;
  s.imageDevice = disk.virtualStick ? static_cast<uint64_t>(disk.imageDev) : 0;
  s.imageFile = disk.virtualStick ? static_cast<uint64_t>(disk.imageIno) : 0;
  return s;
}

void readWhatIsOnIt(const DiskInfo& disk, SeenStick& s) {
  if (readPartitions(s.virtualStick ? s.imagePath : s.devicePath, s.partitions)) return;
  if (!s.virtualStick) s.partitions = partitionsFromSysfs(disk);
}

struct NoticedStick {
  DiskInfo disk;
  uint32_t attachedBy = 0;
};

// Loop devices other runs attached as virtual sticks and noticed.
std::vector<NoticedStick> noticedSticks(const std::vector<DiskInfo>& known) {
  std::vector<NoticedStick> found;
  DIR* dir = opendir("/sys/block");
  if (!dir) return found;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, 4, "loop") != 0) continue;
    const dev_t rdev = detail::parseDev(detail::readFirstLine("/sys/block/" + name + "/dev"));
    if (rdev == 0) continue;
    if (std::any_of(known.begin(), known.end(), [&](const DiskInfo& d) { return d.rdev == rdev; })) continue;
    detail::StickNotice notice;
    if (!detail::readStickNotice(rdev, notice)) continue;
    NoticedStick n;
    n.disk.sysName = name;
    n.disk.devicePath = "/dev/" + name;
    n.disk.rdev = rdev;
    n.disk.virtualStick = true;
    n.disk.imagePath = notice.imagePath;
    n.disk.vendor = notice.vendor;
    n.disk.model = notice.model;
    n.disk.imageDev = static_cast<dev_t>(notice.imageDevice);
    n.disk.imageIno = static_cast<ino_t>(notice.imageFile);
    n.attachedBy = notice.attachedBy;
    found.push_back(n);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const NoticedStick& a, const NoticedStick& b) { return a.disk.sysName < b.disk.sysName; });
  return found;
}

}  // namespace

std::vector<SeenStick> seenSticks() {
  const std::vector<DiskInfo> disks = detail::listDisks();
  std::set<int> taken;
  std::vector<SeenStick> out;
  for (const DiskInfo& d : disks) {
    taken.insert(d.number);
    if (!d.writable()) continue;
    SeenStick s = seenFrom(d);
    if (d.virtualStick) s.attachedBy = static_cast<uint32_t>(getpid());
    if (s.sizeBytes == 0) continue;  // a card reader without a card
    readWhatIsOnIt(d, s);
    out.push_back(s);
  }
  // Numbered after this process's own disks, as a run that attached them
  // would number them after its disks.
  int next = 0;
  for (NoticedStick& n : noticedSticks(disks)) {
    while (taken.count(next)) ++next;
    n.disk.number = next++;
    SeenStick s = seenFrom(n.disk);
    s.attachedBy = n.attachedBy;
    if (s.sizeBytes == 0) continue;
    readWhatIsOnIt(n.disk, s);
    out.push_back(s);
  }
  std::sort(out.begin(), out.end(), [](const SeenStick& a, const SeenStick& b) { return a.diskNumber < b.diskNumber; });
  return out;
}

}  // namespace platform
