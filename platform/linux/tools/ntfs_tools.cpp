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

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/tools/fs_probe.h"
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

}  // namespace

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
