#pragma once
// What file system lies in a region of a device, through libblkid.
#include <cstdint>
#include <string>

namespace platform {
namespace detail {

struct FsProbe {
  std::string type;     // blkid's name: "ntfs", "vfat", "exfat", ...
  std::string version;  // "FAT32", "FAT16", ...
  std::string label;    // raw UTF-8
};

// False when nothing is recognised or the device cannot be read.
bool probeFileSystem(const std::string& device, uint64_t offset, uint64_t length, FsProbe& out);

// The name Windows gives the file system ("NTFS", "FAT32", "FAT", "exFAT");
// empty for one Windows would not mount.
std::string windowsFileSystemName(const FsProbe& probe);

}  // namespace detail
}  // namespace platform
