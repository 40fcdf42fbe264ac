// writeLayout: the disk's partition table through the layer's drive-layout
// calls.
#include <algorithm>
#include <string>

#include "disk/partition_table.h"
#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "disk/volume_access.h"
#include "formats/mbr_format.h"
#include "formats/mbr_label.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

// A fresh MBR gets this signature; the layout written right after replaces it.
constexpr uint32_t kCreateDiskSignature = 0xA4B57300;
// Covers the boot sectors and their backups of FAT, exFAT and NTFS, and the
// superblocks of most other file systems.
constexpr int64_t kClearedVolumeStart = 1048576;

// An MBR record holds 32-bit sector numbers: anything else would be cut
// silently, so it is refused before the disk is touched.
bool fitsMbr(const PartitionEntry& e, int index) {
  const bool ok = mbrlabel::fitsRecord(e.startOffset, e.length);
  if (!ok)
    platform::setLastError("writeLayout: entry " + std::to_string(index) + " (start " +
                           std::to_string(e.startOffset) + ", length " + std::to_string(e.length) +
                           ") does not fit an MBR partition record");
  return ok;
}

}  // namespace

bool PartitionTableWriter::writeLayout(const PartitionEntry* desired, int count, bool wipe) {
  if (count < 0 || (count > 0 && desired == nullptr)) {
    platform::setLastError("writeLayout: no entries given");
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (!fitsMbr(desired[i], i)) return false;

  platform::DiskHandle disk = platform::DiskHandle::open(model_.diskNumber, platform::DiskAccess::ReadWrite);
  if (!disk.isOpen()) return false;

  platform::DriveLayout layout;
  layout.style = platform::PartitionStyle::Mbr;
  layout.mbrSignature = model_.mbrSignature;
  layout.records.resize(mbrlabel::tableRecords(count));
  for (int i = 0; i < count; ++i) {
    platform::LayoutRecord& r = layout.records[static_cast<size_t>(i)];
    r.startOffset = static_cast<uint64_t>(desired[i].startOffset);
    r.length = static_cast<uint64_t>(desired[i].length);
    r.partitionNumber = desired[i].partitionNumber;
    r.type = desired[i].type;
    r.bootIndicator = desired[i].active != 0;
    r.rewrite = true;
  }

  if (wipe) {
    VolumeAccess volumes(model_);
    volumes.lockVolumes();
    SectorBuffer zero(mbr::kSectorBytes);
    uint32_t moved = 0;
    disk.seek(0);
    disk.write(zero.data(), static_cast<uint32_t>(zero.size()), &moved);  // result not needed
    disk.seek(0);
    volumes.releaseVolumes();
    if (!disk.createDisk(kCreateDiskSignature)) return false;
  }

  disk.updateProperties();
  if (!disk.setLayout(layout)) return false;
  disk.updateProperties();

  model_.entries.assign(desired, desired + count);
  model_.partitionCount = count;
  return true;
}

bool PartitionTableWriter::clearVolumeStart(int64_t startOffset, int64_t length) {
  const int64_t sector = static_cast<int64_t>(mbr::kSectorBytes);
  const int64_t bytes = std::min(kClearedVolumeStart, length) / sector * sector;
  if (startOffset <= 0 || startOffset % sector != 0 || bytes <= 0) {
    platform::setLastError("clear volume start: no partition at " + std::to_string(startOffset) +
                           " of length " + std::to_string(length));
    return false;
  }
  // Nothing is written under a mounted file system.
  VolumeAccess volumes(model_);
  volumes.lockVolumes();
  bool ok = false;
  {
    platform::DiskHandle disk = platform::DiskHandle::open(model_.diskNumber, platform::DiskAccess::ReadWrite);
    SectorBuffer zero(static_cast<size_t>(bytes));
    ok = disk.isOpen() && sectorio::writeSectors(disk, static_cast<uint64_t>(startOffset / sector), zero.data(),
                                                 static_cast<uint32_t>(bytes / sector), "the start of a volume");
  }
  volumes.releaseVolumes();
  return ok;
}
