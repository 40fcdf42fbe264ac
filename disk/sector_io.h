#pragma once
// Whole-sector transfers at a given sector on an open disk, for the boot-area
// writer and its file table. A transfer that fails or moves fewer bytes than
// asked is a failure; the layer's last error then names what and where.
#include <cstdint>

namespace platform {
class DiskHandle;
}

namespace sectorio {

// Bulk data moves in transfers of this many sectors (4 MiB): large enough to
// run at the device's speed, small enough that a make holds a few MiB
// whatever the size of what it copies.
constexpr uint32_t kTransferSectors = 8192;

bool readSectors(platform::DiskHandle& disk, uint64_t sector, void* buffer, uint32_t count,
                 const char* what);
bool writeSectors(platform::DiskHandle& disk, uint64_t sector, const void* buffer, uint32_t count,
                  const char* what);

}  // namespace sectorio
