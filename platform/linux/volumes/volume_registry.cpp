/*
 * Keeps one table of the process's volumes, keyed by disk instance and start offset, with their
 * drive letters, routes, exclusive locks and loop devices. A refresh rereads the partition tables
 * and adds or drops volumes; lookups by name, letter or partition number hand callers copied
 * views. Files are reached through a route, while raw access finishes the route first and then
 * gets a partition device or an exclusive open. One mutex guards the table: public functions that
 * touch it take the mutex, and helpers ending in Locked expect it held. Disk events finish routes
 * before a layout change and rescan the disk after it.
 */
#include "platform/linux/volumes/volume_registry.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "formats/mbr_format.h"
#include "platform/error.h"
#include "platform/linux/disks/disk_claims.h"
#include "platform/linux/disks/disk_events.h"
#include "platform/linux/disks/disk_registry.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/linux/tools/fs_probe.h"
#include "platform/linux/volumes/route.h"
#include "platform/disk_handle.h"
#include "platform/sector_device.h"

namespace platform {
namespace detail {

// Judges the MBR type byte alone; refreshLocked lets GPT basic data partitions in by their own
// flag, beside this test.
bool mountableType(uint8_t type) {
  switch (type) {
    case mbr::kTypeFat12: case mbr::kTypeFat16Small: case mbr::kTypeFat16: case mbr::kTypeNtfs:
    case mbr::kTypeFat32: case mbr::kTypeFat32Int13: case mbr::kTypeFat16Int13:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr char kSystemLetter = 'C';
constexpr char kLastLetter = 'Z';

// FNV-1a over the disk's identity and the volume's start: the same in
// every run, unlike the order in which volumes turn up.
uint64_t stableHash(const std::string& identity, uint64_t start) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (unsigned char c : identity) mix(c);
  // The start goes in byte by byte, lowest first, so the result does not depend on the machine's
  // byte order.
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(start >> (8 * i)));
  return h;
}

// A volume's identity: disk instance and start offset in bytes. Partition number and length are
// left out, so renumbering or resizing keeps the volume, while a moved start makes a new one.
// Ordering by instance first keeps one disk's volumes together in the map.
struct Key {
  uint64_t instance = 0;
  uint64_t start = 0;
  bool operator<(const Key& o) const {
    return instance != o.instance ? instance < o.instance : start < o.start;
  }
  bool operator==(const Key& o) const { return instance == o.instance && start == o.start; }
};

struct Volume {
  Key key;
  std::string name;
  int diskNumber = -1;
  int partitionNumber = 0;
  uint64_t length = 0;
  std::string diskDevice;
  // What the disk is across runs: the image of a virtual stick, the device
  // path of any other disk; with the start it picks the volume's letter.
  std::string diskIdentity;
  bool removable = false;
  // Kept once attached: deviceLocked returns it before it looks for a kernel node again, until
  // something resets it.
  std::unique_ptr<LoopDevice> loop;  // partition device when the kernel has no node
  std::shared_ptr<Route> route;
  DiskClaim routeClaim;  // held while the route may still write
  bool locked = false;
  int lockFd = -1;  // the exclusive open; -1 while a tool of the holder has it
  // Only compared, never followed: it tells one holder from another.
  const void* lockOwner = nullptr;
  DiskClaim lockClaim;
};

struct Registry {
  std::mutex mutex;
  std::map<Key, Volume> volumes;
  // Several letters may point at one volume, but each letter has one volume. dropLocked removes a
  // volume's letters before the volume is erased, so no entry is left pointing at nothing.
  std::map<char, Key> letters;
  // Outlives a volume dropped by a refresh, so the letter can come back with it; forgetDiskVolumes
  // erases the entry.
  std::map<Key, char> history;  // the last letter each volume had
  // Counts up for each mount directory tried, so that no directory name repeats within the
  // process.
  unsigned routeSeq = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // the exit handler still finishes its routes
  return *r;
}

// "\\?\Volume{IIIIIIII-0000-0000-HHHH-LLLLLLLLLLLL}\": disk instance, then the
// start sector split in its high 16 and low 48 bits.
std::string volumeName(const Key& k) {
  uint64_t sector = k.start / kSectorSize;
  char buf[80];
  // With 512-byte sectors, instance 1 and start 1048576 give sector 2048 (0x800), hence the name
  // \\?\Volume{00000001-0000-0000-0000-000000000800}\.
  std::snprintf(buf, sizeof buf, "\\\\?\\Volume{%08" PRIx32 "-0000-0000-%04" PRIx32 "-%012" PRIx64 "}\\",
                static_cast<uint32_t>(k.instance), static_cast<uint32_t>(sector >> 48),
                static_cast<uint64_t>(sector & 0xFFFFFFFFFFFFull));
  return buf;
}

bool parseVolumeName(const std::string& text, Key& out) {
  uint32_t instance = 0, high = 0;
  uint64_t low = 0;
  char close = 0;
  // The final %c must read the closing brace, which proves the last number ended where it should.
  // Nothing after the brace is looked at, so a missing trailing backslash or a path behind the
  // name is accepted.
  if (std::sscanf(text.c_str(), "\\\\?\\Volume{%8" SCNx32 "-0000-0000-%4" SCNx32 "-%12" SCNx64 "%c",
                  &instance, &high, &low, &close) != 4 ||
      close != '}')
    return false;
  out.instance = instance;
  out.start = ((static_cast<uint64_t>(high) << 48) | low) * kSectorSize;
  return true;
}

// Drops the kernel's cached blocks of the device, so that the next reader sees what is on the
// disk. Best effort: a device that cannot be opened is passed over.
void flushCache(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ioctl(fd, BLKFLSBUF, 0);
  close(fd);
}

void syncDevice(const std::string& device) { flushWrites(device); }

VolumeView viewOf(const Registry& r, const Volume& v) {
  VolumeView view;
  view.name = v.name;
  view.diskInstance = v.key.instance;
  view.diskNumber = v.diskNumber;
  view.partitionNumber = v.partitionNumber;
  view.startOffset = v.key.start;
  view.length = v.length;
  view.diskDevice = v.diskDevice;
  view.removable = v.removable;
  // The map is sorted by letter, which is what puts the view's letters lowest first.
  for (const auto& l : r.letters)
    if (l.second == v.key) view.letters.push_back(l.first);
  return view;
}

// Rebuilds the whole list from the volumes instead of editing it, so it must be called after each
// change to a volume's route.
void updateCrashMountsLocked(const Registry& r) {
  std::vector<std::string> mounts;
  for (const auto& v : r.volumes)
    if (v.second.route && !v.second.route->mountPoint().empty())
      mounts.push_back(v.second.route->mountPoint());
  setCrashMounts(mounts);
}

// Gives the device that covers just this partition, attaching a loop device when the kernel node
// is absent or cannot be used. An empty string means failure.
std::string deviceLocked(Volume& v) {
  if (v.loop) return v.loop->path();
  DiskInfo disk;
  if (!findDiskByInstance(v.key.instance, disk)) {
    setLastError("the disk of volume " + v.name + " is gone");
    return std::string();
  }
  // While a job holds the whole disk exclusively the kernel refuses to mount
  // its partition nodes (to us as to anyone): the job reaches its partitions
  // by offset loop devices, which stand beside the hold.
  std::string node = kernelPartitionNode(disk, v.key.start, v.length);
  if (!node.empty() && !heldByJob(v.key.instance)) return node;
  v.loop = LoopDevice::attach(disk.devicePath, v.key.start, v.length, false);
  if (v.loop) v.loop->markProgramsOwn();
  return v.loop ? v.loop->path() : std::string();
}

// The claim a write on the volume goes under; null (lastError set) while its
// disk is another job's.
DiskClaim claimLocked(const Volume& v) {
  DiskInfo disk;
  if (!findDiskByInstance(v.key.instance, disk)) {
    setLastError("the disk of volume " + v.name + " is gone");
    return nullptr;
  }
  return claimDiskUse(disk);
}

// Succeeds at once when there is no route. The volume loses its route even when finish() fails, so
// the caller learns of the failure only from the result, and the next use makes a new route.
bool finishRouteLocked(Registry& r, Volume& v) {
  if (!v.route) return true;
  std::shared_ptr<Route> route = std::move(v.route);
  bool ok = route->finish();
  // Comes after finish(), so the mount point stays on the crash list for as long as it may still
  // be mounted.
  updateCrashMountsLocked(r);
  std::string device = deviceLocked(v);
  if (!device.empty()) syncDevice(device);
  // The claim goes last because the sync above still pushes this volume's writes to the disk.
  v.routeClaim.reset();
  return ok;
}

// The volume's partition is gone: whatever a FAT staging folder still holds
// has no place to go any more.
void dropLocked(Registry& r, Volume& v) {
  if (v.route) {
    v.route->abandon();
    v.route.reset();
    updateCrashMountsLocked(r);
  }
  v.routeClaim.reset();
  if (v.lockFd >= 0) close(v.lockFd);
  v.lockFd = -1;
  v.locked = false;
  v.lockClaim.reset();
  // Follows the closing of lockFd, which may be an open descriptor on this very loop device.
  v.loop.reset();
  for (auto it = r.letters.begin(); it != r.letters.end();)
    it = it->second == v.key ? r.letters.erase(it) : std::next(it);
}

// C is never free, so neither the automatic choice nor assignLetter can give it away.
bool letterFree(const Registry& r, char letter) {
  return letter > kSystemLetter && letter <= kLastLetter && !r.letters.count(letter);
}

// Rereads the tables of the writable disks (one when instance is not 0),
// keeps the volumes still there, drops vanished ones and gives new ones a
// letter as Windows mounts removable media: the one the volume had before
// in this process, else the one its disk and start pick in every run.
void refreshLocked(Registry& r, uint64_t onlyInstance = 0) {
  std::vector<DiskInfo> disks = listDisks();
  std::set<Key> seen;
  std::set<uint64_t> scanned;
  for (const DiskInfo& d : disks) {
    if (!d.writable() || (onlyInstance && d.instance != onlyInstance)) continue;
    int fd = open(d.devicePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    SectorDevice dev(fd);
    DriveLayout layout;
    std::vector<mbrlabel::ScannedPartition> parts;
    bool read = mbrlabel::readLayout(dev, layout, &parts);
    uint64_t size = dev.sizeBytes();
    close(fd);
    // An unreadable disk does not enter `scanned`, so a passing read failure does not cost its
    // volumes their letters and routes.
    if (!read) continue;
    scanned.insert(d.instance);
    for (const mbrlabel::ScannedPartition& p : parts) {
      if (!(mountableType(p.type) || p.gptBasicData)) continue;
      // Testing the start against the size first keeps the subtraction from wrapping. On a disk of
      // 1000 bytes, start 900 with length 200 is refused because 200 exceeds the 100 left.
      if (p.startOffset == 0 || p.length == 0 || p.startOffset > size ||
          p.length > size - p.startOffset)
        continue;
      Key k{d.instance, p.startOffset};
      // When two table entries share a start, the first one listed wins.
      if (!seen.insert(k).second) continue;
      // Creates the entry on first sight; the empty name below marks it as new. A known volume
      // keeps its key, name, lock and route and has only its disk and partition facts renewed.
      Volume& v = r.volumes[k];
      if (v.name.empty()) {
        v.key = k;
        v.name = volumeName(k);
      }
      // The loop device was attached with the old length. It is let go only when neither a route
      // nor a lock depends on it; deviceLocked then attaches one of the new length.
      if (v.length != p.length && v.loop && !v.route && !v.locked) v.loop.reset();
      v.length = p.length;
      v.partitionNumber = p.partitionNumber;
      v.diskNumber = d.number;
      v.diskDevice = d.devicePath;
      v.diskIdentity = d.virtualStick ? d.imagePath : d.devicePath;
      v.removable = d.removable || d.virtualStick;
    }
  }
  for (auto it = r.volumes.begin(); it != r.volumes.end();) {
    bool inScope = onlyInstance ? it->first.instance == onlyInstance : true;
    bool diskScanned = scanned.count(it->first.instance) > 0;
    bool diskGone = std::none_of(disks.begin(), disks.end(), [&](const DiskInfo& d) {
      return d.instance == it->first.instance;
    });
    // Dropped only on proof: the disk's table was read without this start in it, or the disk is no
    // longer listed. A disk that is listed but was not read keeps its volumes.
    if (inScope && !seen.count(it->first) && (diskScanned || diskGone)) {
      dropLocked(r, it->second);
      it = r.volumes.erase(it);
    } else {
      ++it;
    }
  }
  // New volumes, in disk and partition order.
  std::vector<Volume*> order;
  // The pointers stay valid because the loop below changes only letters and history, not the
  // volumes map. The order decides who wins when two volumes prefer the same letter.
  for (auto& v : r.volumes) order.push_back(&v.second);
  std::sort(order.begin(), order.end(), [](const Volume* a, const Volume* b) {
    return a->diskNumber != b->diskNumber ? a->diskNumber < b->diskNumber
                                          : a->partitionNumber < b->partitionNumber;
  });
  for (Volume* v : order) {
    bool hasLetter = std::any_of(r.letters.begin(), r.letters.end(),
                                 [&](const auto& l) { return l.second == v->key; });
    if (hasLetter) continue;
    char letter = 0;
    auto h = r.history.find(v->key);
    if (h != r.history.end() && letterFree(r, h->second)) letter = h->second;
    // Otherwise the letter the same volume gets in every run, unless taken;
    // then the next free one after it.
    const int span = kLastLetter - kSystemLetter;
    // The span is 23 letters, D to Z. A remainder of 21 means Y is tried first, then Z, then (21 +
    // 2) % 23 = 0 wraps round to D.
    const int preferred = static_cast<int>(stableHash(v->diskIdentity, v->key.start) % span);
    for (int i = 0; !letter && i < span; ++i) {
      const char c = static_cast<char>(kSystemLetter + 1 + (preferred + i) % span);
      if (letterFree(r, c)) letter = c;
    }
    // The next refresh tries again, since it looks at each volume that has no letter.
    if (!letter) continue;  // all taken: the volume stays without a letter
    r.letters[letter] = v->key;
    r.history[v->key] = letter;
  }
}

// Searches the table as the last refresh left it. The pointer is good only while the mutex is held
// and the volume is not erased.
Volume* findLocked(Registry& r, const std::string& nameOrPath) {
  Key k;
  if (!parseVolumeName(nameOrPath, k)) {
    setLastError("not a volume name: " + nameOrPath);
    return nullptr;
  }
  auto it = r.volumes.find(k);
  if (it == r.volumes.end()) {
    setLastError("no volume " + nameOrPath);
    return nullptr;
  }
  return &it->second;
}

Volume* findByLetterLocked(Registry& r, char letter) {
  auto it = r.letters.find(letter);
  if (it == r.letters.end()) {
    setLastError(std::string("no volume at drive letter ") + letter + ":");
    return nullptr;
  }
  auto v = r.volumes.find(it->second);
  return v == r.volumes.end() ? nullptr : &v->second;
}

void refreshAll() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
}

// The registry follows what happens to the disks from the start.
const bool g_listening = [] {
  DiskEventHooks hooks;
  hooks.useEnding = beforeLayoutChange;
  hooks.layoutChanged = afterLayoutChange;
  hooks.diskGone = forgetDiskVolumes;
  hooks.diskArrived = refreshAll;
  setDiskEventHooks(hooks);
  return true;
}();

}  // namespace

void shutdownVolumes() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Within each volume the route is finished first, as it may still write through the loop device
  // that is reset last. Volumes and letters stay in the table.
  for (auto& v : r.volumes) {
    finishRouteLocked(r, v.second);
    if (v.second.lockFd >= 0) close(v.second.lockFd);
    v.second.lockFd = -1;
    v.second.locked = false;
    v.second.lockClaim.reset();
    v.second.loop.reset();
  }
  updateCrashMountsLocked(r);
}

void forgetDiskVolumes(uint64_t diskInstance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.volumes.begin(); it != r.volumes.end();) {
    if (it->first.instance != diskInstance) {
      ++it;
      continue;
    }
    // Finishing first lets a staging folder still be copied in; dropLocked would otherwise abandon
    // the route and its contents.
    finishRouteLocked(r, it->second);
    dropLocked(r, it->second);
    // Without a history entry, a later volume with the same key gets its letter from the stable
    // hash.
    r.history.erase(it->first);
    it = r.volumes.erase(it);
  }
}

// This process's use of the disk's volumes ends: routes finished and the
// partition windows it opened let go, so that nothing of ours shows the disk
// to the next job as another program's would. A locked volume keeps its own.
void beforeLayoutChange(uint64_t diskInstance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& v : r.volumes) {
    if (v.first.instance != diskInstance) continue;
    finishRouteLocked(r, v.second);
    // Must follow the finishing of the route, which can itself attach a loop device through
    // deviceLocked.
    if (!v.second.locked && !v.second.route) v.second.loop.reset();
  }
}

void afterLayoutChange(uint64_t diskInstance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Limited to this disk. Partitions that kept their start keep name and letters; the others are
  // dropped or added.
  refreshLocked(r, diskInstance);
}

std::vector<VolumeView> volumes() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
  std::vector<const Volume*> order;
  for (const auto& v : r.volumes) order.push_back(&v.second);
  std::sort(order.begin(), order.end(), [](const Volume* a, const Volume* b) {
    return a->diskNumber != b->diskNumber ? a->diskNumber < b->diskNumber
                                          : a->partitionNumber < b->partitionNumber;
  });
  std::vector<VolumeView> out;
  for (const Volume* v : order) out.push_back(viewOf(r, *v));
  return out;
}

// Does not reread the disks, unlike the lookups by letter and by partition.
bool findVolume(const std::string& nameOrPath, VolumeView& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, nameOrPath);
  if (!v) return false;
  out = viewOf(r, *v);
  return true;
}

bool findVolumeByLetter(char letter, VolumeView& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
  Volume* v = findByLetterLocked(r, letter);
  if (!v) return false;
  out = viewOf(r, *v);
  return true;
}

bool assignLetter(char letter, const std::string& volumeName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
  Volume* v = findLocked(r, volumeName);
  if (!v) return false;
  if (letter < kSystemLetter || letter > kLastLetter) {
    setLastError("drive letter out of range C..Z");
    return false;
  }
  if (!letterFree(r, letter)) {
    setLastError(std::string("drive letter ") + letter + ": is in use");
    return false;
  }
  // Adds a letter beside those the volume already has. Recording it in the history makes it the
  // one a dropped volume gets back.
  r.letters[letter] = v->key;
  r.history[v->key] = letter;
  return true;
}

// Works from the caller's copy and needs no mutex. For a start of 1048576, a kernel node is
// returned with offset 0, and the whole disk with offset 1048576.
bool probeDevice(const VolumeView& volume, VolumeDevice& out) {
  DiskInfo disk;
  if (!findDiskByInstance(volume.diskInstance, disk)) {
    setLastError("the disk of volume " + volume.name + " is gone");
    return false;
  }
  std::string node = kernelPartitionNode(disk, volume.startOffset, volume.length);
  out.path = node.empty() ? disk.devicePath : node;
  out.offset = node.empty() ? volume.startOffset : 0;
  out.length = volume.length;
  return true;
}

bool exclusiveDevice(const std::string& volumeName, std::string& devicePath) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  // The claim is only a test here: the temporary ends with the condition, and a null one means
  // another job has the disk.
  if (!v || !claimLocked(*v)) return false;
  if (!finishRouteLocked(r, *v)) return false;
  // The device is chosen and its cache flushed only after the route is finished, so that the tool
  // reads what the route wrote.
  devicePath = deviceLocked(*v);
  if (devicePath.empty()) return false;
  flushCache(devicePath);
  return true;
}

void deviceWritten(const std::string& devicePath) { syncDevice(devicePath); }

namespace {

// The volume's route, made by `open` when there is none yet; `what` names the
// volume in a reason.
std::shared_ptr<Route> routeLocked(Registry& r, Volume* v, const std::string& what, RouteOpener open) {
  if (!v) return nullptr;
  // An existing route is shared as it is, so its opener, claim and directory are those of the
  // first caller.
  if (v->route) return v->route;
  atProcessExit(kExitStageVolumes, shutdownVolumes);  // routes are finished at exit
  if (v->locked) {
    setLastError("volume " + what + " is locked");
    return nullptr;
  }
  DiskClaim claim = claimLocked(*v);
  if (!claim) return nullptr;
  std::string device = deviceLocked(*v);
  if (device.empty()) return nullptr;
  flushCache(device);
  FsProbe probe;
  // Offset 0, because the device covers the partition alone.
  if (!probeFileSystem(device, 0, v->length, probe)) {
    setLastError("volume " + what + " has no file system");
    return nullptr;
  }
  const std::string run = runDirectory();
  if (run.empty()) {
    setLastError("no private run directory for mount points");
    return nullptr;
  }
  std::string dir = run + "vol-" + std::to_string(v->diskNumber) + "-" + std::to_string(v->partitionNumber) + "-" +
                    std::to_string(++r.routeSeq);
  if (mkdir(dir.c_str(), 0700) != 0) {
    setLastError("make " + dir + ": " + std::strerror(errno));
    return nullptr;
  }
  std::shared_ptr<Route> route = open(probe.type, device, dir);
  if (!route) {
    // The directory was made for this attempt only, so it goes when the opener fails; the local
    // claim ends with the return.
    rmdir(dir.c_str());
    return nullptr;
  }
  v->route = route;
  // From here the claim lives as long as the route, until finishRouteLocked or dropLocked resets
  // it.
  v->routeClaim = std::move(claim);
  updateCrashMountsLocked(r);
  return route;
}

// Partition numbers can change with the table, so a caller should refresh before it searches by
// them.
Volume* findByPartitionLocked(Registry& r, int diskNumber, int partitionNumber) {
  for (auto& v : r.volumes)
    if (v.second.diskNumber == diskNumber && v.second.partitionNumber == partitionNumber) return &v.second;
  setLastError("partition " + std::to_string(partitionNumber) + " of disk " + std::to_string(diskNumber) +
               " holds no volume");
  return nullptr;
}

}  // namespace

bool findVolumeByPartition(int diskNumber, int partitionNumber, VolumeView& out) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
  Volume* v = findByPartitionLocked(r, diskNumber, partitionNumber);
  if (!v) return false;
  out = viewOf(r, *v);
  return true;
}

std::shared_ptr<Route> routeForVolume(const std::string& volumeName, RouteOpener open) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  refreshLocked(r);
  Volume* v = findLocked(r, volumeName);
  if (!v) return nullptr;
  return routeLocked(r, v, "partition " + std::to_string(v->partitionNumber) + " of disk " +
                               std::to_string(v->diskNumber), open);
}

bool finishRoute(const std::string& volumeName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  return v && finishRouteLocked(r, *v);
}

bool lockVolume(const std::string& volumeName, const void* owner) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  if (!v) return false;
  if (v->locked) {
    // Locking again by the same owner succeeds but is not counted: a single unlock ends the hold.
    if (v->lockOwner == owner) return true;
    setLastError("volume " + volumeName + " is locked by another handle");
    return false;
  }
  DiskClaim claim = claimLocked(*v);
  // The route has to be finished before the exclusive open below, which would fail on a device
  // still mounted.
  if (!claim || !finishRouteLocked(r, *v)) return false;
  std::string device = deviceLocked(*v);
  if (device.empty()) return false;
  // O_EXCL on a block device fails while it is mounted or held elsewhere.
  int fd = open(device.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    setLastError("lock " + volumeName + " (" + device + "): " + std::strerror(errno));
    return false;
  }
  v->locked = true;
  v->lockFd = fd;
  v->lockOwner = owner;
  v->lockClaim = std::move(claim);
  return true;
}

bool unlockVolume(const std::string& volumeName, const void* owner) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  if (!v) return false;
  if (!v->locked || v->lockOwner != owner) {
    setLastError("volume " + volumeName + " is not locked by this handle");
    return false;
  }
  // The descriptor may already be -1 when the lock is suspended; unlocking works all the same.
  if (v->lockFd >= 0) close(v->lockFd);
  v->lockFd = -1;
  v->locked = false;
  v->lockOwner = nullptr;
  v->lockClaim.reset();
  return true;
}

void suspendLock(const std::string& volumeName, const void* owner) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  // Only the descriptor goes. `locked`, the owner and the claim stay, so meanwhile no route can be
  // made and no other owner can take the lock.
  if (v && v->locked && v->lockOwner == owner && v->lockFd >= 0) {
    close(v->lockFd);
    v->lockFd = -1;
  }
}

void resumeLock(const std::string& volumeName, const void* owner) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Volume* v = findLocked(r, volumeName);
  if (v && v->locked && v->lockOwner == owner && v->lockFd < 0) {
    std::string device = deviceLocked(*v);
    // If the open fails, lockFd stays -1 while the volume remains marked locked, and a later call
    // tries again.
    if (!device.empty()) v->lockFd = open(device.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  }
}

}  // namespace detail
}  // namespace platform
