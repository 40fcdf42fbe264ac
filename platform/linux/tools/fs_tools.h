#pragma once
// What the layer does to a whole file system through its tools, and where it
// finds them: NTFS in ntfs_tools.cpp (libntfs-3g, ntfsresize, ntfslabel), FAT
// in routes/fat_route.cpp (mtools). Each takes the device of the volume
// alone, not mounted.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/volume.h"

namespace platform {
namespace detail {

// Program path of a tool: beside the executable, on PATH, or in the system
// folders root's PATH has.
std::string toolPath(const std::string& name);

bool ntfsVolumeData(const std::string& device, NtfsVolumeData& out);
// One bit per cluster, exactly totalClusters bits (padding bits cleared).
bool ntfsBitmap(const std::string& device, std::vector<uint8_t>& bits);
// Runs ntfsresize --no-action first; only when that passes and dryRun is
// false does the real resize run.
bool ntfsResize(const std::string& device, uint64_t newSizeBytes, bool dryRun);
// The byte ranges of the volume that ntfsresize to newSizeBytes (and clearing
// the check mark it leaves) would change: learned by doing both on a sparse
// copy of the volume's metadata (ntfsclone --metadata) in a private folder and
// comparing the copy before and after, 4 KiB at a time. A range the copy held
// as a hole counts as changed whatever is written into it.
bool ntfsResizeFootprint(const std::string& device, uint64_t newSizeBytes,
                         std::vector<VolumeExtent>& changed);
bool ntfsSetLabel(const std::string& device, const std::string& label);

bool fatSetLabel(const std::string& device, const std::string& label);

}  // namespace detail
}  // namespace platform
