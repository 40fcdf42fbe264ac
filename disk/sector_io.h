#pragma once
// Whole-sector transfers at a given sector on an open disk, for the boot-area
// writer and its file table. A transfer that fails or moves fewer bytes than
// asked is a failure; the layer's last error then names what and where.
#include <cstdint>

namespace platform {
class DiskHandle;
}

namespace sectorio {

bool readSectors(platform::DiskHandle& disk, uint64_t sector, void* buffer, uint32_t count,
                 const char* what);
bool writeSectors(platform::DiskHandle& disk, uint64_t sector, const void* buffer, uint32_t count,
                  const char* what);

}  // namespace sectorio
