// libntfs-3g's headers expect these to be there already.
#include <stdarg.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#define HAVE_TIME_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_STDARG_H 1
#define HAVE_STDINT_H 1
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/volume.h>
}

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/tools/fs_probe.h"
#include "platform/job_folder.h"
#include "platform/process.h"

namespace platform {
namespace detail {

namespace {

constexpr int kToolTimeoutMs = -1;

// A libntfs-3g mount for the length of one query (read-only unless asked).
class NtfsReader {
 public:
  explicit NtfsReader(const std::string& device, bool readWrite = false) {
    volume_ = ntfs_mount(device.c_str(), readWrite ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
    if (!volume_) setLastError("open NTFS on " + device + ": " + std::strerror(errno));
  }
  ~NtfsReader() {
    if (volume_) ntfs_umount(volume_, FALSE);
  }
  NtfsReader(const NtfsReader&) = delete;
  NtfsReader& operator=(const NtfsReader&) = delete;
  ntfs_volume* get() const { return volume_; }

 private:
  ntfs_volume* volume_ = nullptr;
};

// After a real resize: the volume must open and fit into newSizeBytes.
// ntfsresize leaves it marked for a consistency check by Windows; a shrink by
// the system leaves no such mark, and tools refuse a marked volume (ntfslabel
// does). Only clean volumes are resized, so the mark is ntfsresize's own and
// goes again.
bool settleResizedVolume(const std::string& device, uint64_t newSizeBytes) {
  NtfsReader writer(device, true);
  ntfs_volume* v = writer.get();
  if (!v) return false;
  const uint64_t bytes = static_cast<uint64_t>(v->nr_clusters) * v->cluster_size;
  if (bytes >= newSizeBytes) {
    setLastError("NTFS on " + device + " holds " + std::to_string(bytes) +
                 " bytes of clusters after the resize to " + std::to_string(newSizeBytes));
    return false;
  }
  if ((v->flags & VOLUME_IS_DIRTY) &&
      ntfs_volume_write_flags(v, v->flags & ~VOLUME_IS_DIRTY) != 0) {
    setLastError("clear the check mark of NTFS on " + device + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

constexpr uint64_t kCompareUnit = 4096;

// The data extents of a sparse file.
std::vector<VolumeExtent> dataExtents(int fd) {
  std::vector<VolumeExtent> out;
  off_t at = 0;
  for (;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole <= data) break;
    out.push_back({static_cast<uint64_t>(data), static_cast<uint64_t>(hole - data)});
    at = hole;
  }
  return out;
}

bool copySparseFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = in >= 0 && out >= 0;
  if (ok) ok = ftruncate(out, lseek(in, 0, SEEK_END)) == 0;
  std::vector<uint8_t> buf(1 << 20);
  for (const VolumeExtent& e : ok ? dataExtents(in) : std::vector<VolumeExtent>()) {
    for (uint64_t p = e.offset; ok && p < e.offset + e.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), e.offset + e.length - p));
      ok = pread(in, buf.data(), n, static_cast<off_t>(p)) == static_cast<ssize_t>(n) &&
           pwrite(out, buf.data(), n, static_cast<off_t>(p)) == static_cast<ssize_t>(n);
      p += n;
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

bool insideAny(const std::vector<VolumeExtent>& extents, uint64_t offset) {
  for (const VolumeExtent& e : extents)
    if (offset >= e.offset && offset < e.offset + e.length) return true;
  return false;
}

// The 4 KiB pieces where `after` differs from `before`, joined into ranges.
bool changedRanges(const std::string& before, const std::string& after, std::vector<VolumeExtent>& out) {
  const int b = open(before.c_str(), O_RDONLY | O_CLOEXEC);
  const int a = open(after.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = a >= 0 && b >= 0;
  if (ok) {
    const std::vector<VolumeExtent> held = dataExtents(b);
    uint8_t x[kCompareUnit], y[kCompareUnit];
    for (const VolumeExtent& e : dataExtents(a)) {
      for (uint64_t p = e.offset / kCompareUnit * kCompareUnit; ok && p < e.offset + e.length; p += kCompareUnit) {
        const ssize_t n = pread(a, x, kCompareUnit, static_cast<off_t>(p));
        ok = n > 0;
        if (!ok) break;
        bool changed = true;
        if (insideAny(held, p))
          changed = pread(b, y, static_cast<size_t>(n), static_cast<off_t>(p)) != n ||
                    std::memcmp(x, y, static_cast<size_t>(n)) != 0;
        if (!changed) continue;
        if (!out.empty() && out.back().offset + out.back().length == p)
          out.back().length += static_cast<uint64_t>(n);
        else
          out.push_back({p, static_cast<uint64_t>(n)});
      }
    }
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return ok;
}

}  // namespace

bool ntfsResizeFootprint(const std::string& device, uint64_t newSizeBytes,
                         std::vector<VolumeExtent>& changed) {
  changed.clear();
  // The scratch copies lie in a job folder of root's run directory, made
  // through the safe folder: gone when this returns, and what a killed run
  // leaves there is removed by the next start.
  JobFolder scratch = JobFolder::make("shrink");
  if (!scratch.isMade()) {
    prefixLastError("shrink safeguard: no private folder: ");
    return false;
  }
  const std::string metadata = scratch.path() + "metadata";
  const std::string before = scratch.path() + "before";
  ProcessResult r = runProgram(toolPath("ntfsclone"), {"--metadata", "--output", metadata, device}, kToolTimeoutMs);
  if (r.exitCode != 0) {
    setLastError("shrink safeguard: ntfsclone --metadata of " + device + ": " + r.output);
    return false;
  }
  if (!copySparseFile(metadata, before)) {
    setLastError("shrink safeguard: copy of the metadata of " + device + ": " + std::strerror(errno));
    return false;
  }
  r = runProgram(toolPath("ntfsresize"),
                 {"--force", "--no-progress-bar", "--size", std::to_string(newSizeBytes), metadata}, kToolTimeoutMs);
  if (r.exitCode != 0) {
    setLastError("shrink safeguard: ntfsresize on the metadata of " + device + ": " + r.output);
    return false;
  }
  if (!settleResizedVolume(metadata, newSizeBytes)) return false;
  if (!changedRanges(before, metadata, changed)) {
    setLastError("shrink safeguard: compare the metadata of " + device + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

bool ntfsVolumeData(const std::string& device, NtfsVolumeData& out) {
  NtfsReader reader(device);
  if (!reader.get()) return false;
  out.totalClusters = static_cast<uint64_t>(reader.get()->nr_clusters);
  out.bytesPerSector = reader.get()->sector_size;
  out.bytesPerCluster = reader.get()->cluster_size;
  return true;
}

bool ntfsBitmap(const std::string& device, std::vector<uint8_t>& bits) {
  NtfsReader reader(device);
  ntfs_volume* v = reader.get();
  if (!v) return false;
  const uint64_t clusters = static_cast<uint64_t>(v->nr_clusters);
  const size_t bytes = static_cast<size_t>((clusters + 7) / 8);
  bits.assign(bytes, 0);
  s64 got = ntfs_attr_pread(v->lcnbmp_na, 0, static_cast<s64>(bytes), bits.data());
  if (got != static_cast<s64>(bytes)) {
    setLastError("read the cluster bitmap of " + device + ": " +
                 (got < 0 ? std::strerror(errno) : "short read"));
    return false;
  }
  // NTFS marks the bits past the last cluster as used; they are no clusters.
  if (clusters % 8) bits.back() &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
  return true;
}

bool ntfsResize(const std::string& device, uint64_t newSizeBytes, bool dryRun) {
  {
    NtfsReader reader(device);
    if (!reader.get()) return false;
    // A volume marked for a check may be inconsistent, and moving its end
    // could lose what a check would have saved. ntfsresize's --force below
    // only keeps it from asking on a volume we found clean.
    if (reader.get()->flags & VOLUME_IS_DIRTY) {
      setLastError("NTFS on " + device +
                   " is marked for a consistency check: check it first (chkdsk /f on Windows, "
                   "ntfsfix elsewhere), then make the stick again");
      return false;
    }
  }
  std::vector<std::string> args{"--force", "--no-progress-bar", "--size",
                                std::to_string(newSizeBytes), device};
  std::vector<std::string> check = args;
  check.insert(check.begin(), "--no-action");
  ProcessResult r = runProgram(toolPath("ntfsresize"), check, kToolTimeoutMs);
  if (r.exitCode != 0) {
    setLastError("ntfsresize --no-action to " + std::to_string(newSizeBytes) + " bytes on " +
                 device + ": " + r.output);
    return false;
  }
  if (dryRun) return true;
  r = runProgram(toolPath("ntfsresize"), args, kToolTimeoutMs);
  if (r.exitCode != 0) {
    setLastError("ntfsresize to " + std::to_string(newSizeBytes) + " bytes on " + device + ": " +
                 r.output);
    return false;
  }
  return settleResizedVolume(device, newSizeBytes);
}

bool ntfsSetLabel(const std::string& device, const std::string& label) {
  ProcessResult r = runProgram(toolPath("ntfslabel"), {device, label}, kToolTimeoutMs);
  if (r.exitCode != 0) {
    setLastError("ntfslabel " + device + ": " + r.output);
    return false;
  }
  // Read it back: a label the tool cut or mangled is a failure, not a success.
  FsProbe probe;
  if (!probeFileSystem(device, 0, 0, probe) || probe.label != label) {
    setLastError("label of " + device + " reads back as \"" + probe.label + "\", not \"" + label + "\"");
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace platform
