/*
 * Asks libblkid which file system starts at a given offset of a device, and maps blkid's type and
 * version to the name Windows uses. Only superblocks are examined, and a result without a type
 * counts as nothing found.
 */
#include "platform/linux/tools/fs_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace platform {
namespace detail {

namespace {

std::string lookup(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t len = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &len) != 0 || !data) return std::string();
  // len counts the terminating zero
  return std::string(data, len > 0 && data[len - 1] == '\0' ? len - 1 : len);
}

}  // namespace

bool probeFileSystem(const std::string& device, uint64_t offset, uint64_t length, FsProbe& out) {
  out = FsProbe();
  int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setLastError("open " + device + " to probe its file system: " + std::strerror(errno));
    return false;
  }
  blkid_probe probe = blkid_new_probe();
  bool found = false;
  // A length of 0 lets libblkid probe from the offset to the end of the device, which ntfsSetLabel
  // relies on.
  if (probe && blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset),
                                      static_cast<blkid_loff_t>(length)) == 0) {
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(
        probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe, 0);
    // Only 0 is a clear match: libblkid returns 1 for nothing found and a negative value for an
    // error or for several conflicting signatures.
    if (blkid_do_safeprobe(probe) == 0) {
      out.type = lookup(probe, "TYPE");
      out.version = lookup(probe, "VERSION");
      out.label = lookup(probe, "LABEL");
      found = !out.type.empty();
    }
  }
  if (!found)
    setLastError("no file system recognised on " + device + " at offset " + std::to_string(offset));
  if (probe) blkid_free_probe(probe);
  close(fd);
  return found;
}

std::string windowsFileSystemName(const FsProbe& probe) {
  if (probe.type == "ntfs") return "NTFS";
  if (probe.type == "exfat") return "exFAT";
  // FAT12 and FAT16 both come out as FAT.
  if (probe.type == "vfat") return probe.version == "FAT32" ? "FAT32" : "FAT";
  return std::string();
}

}  // namespace detail
}  // namespace platform
