// The partition table a disk has now, kept so that a failed lossless make can
// write it back exactly.
#include <string>

#include "disk/lossless.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace lossless {

bool saveTable(int diskNumber, platform::DriveLayout& out) {
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  return disk.isOpen() && disk.getLayout(out);
}

bool restoreTable(int diskNumber, const platform::DriveLayout& saved) {
  platform::DiskHandle disk =
      platform::DiskHandle::open(diskNumber, platform::DiskAccess::ReadWrite);
  if (!disk.isOpen()) return false;
  if (saved.style != platform::PartitionStyle::Mbr) {
    platform::setLastError("restore table of disk " + std::to_string(diskNumber) +
                           ": only an MBR table is written back");
    return false;
  }
  platform::DriveLayout layout = saved;
  for (platform::LayoutRecord& record : layout.records) record.rewrite = true;
  disk.updateProperties();
  const bool ok = disk.setLayout(layout);
  disk.updateProperties();
  return ok;
}

}  // namespace lossless
