// Started by the backend test as a child: prints "<number> <image>" for each
// virtual stick this process knows, which is what its parent handed down and
// it took over.
#include <cstdio>

#include "platform/disk_handle.h"
#include "platform/win32/disks/disk_registry.h"

int main() {
  for (int n = 0; n < platform::kMaxPhysicalDrives; ++n) {
    platform::detail::DiskInfo disk;
    if (platform::detail::findDisk(n, disk) && disk.virtualStick)
      std::printf("%d %s\n", n, disk.imagePath.c_str());
  }
  return 0;
}
