// writeLayout: the disk's partition table through the layer's drive-layout
// calls.
#include <algorithm>
#include <cstdint>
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
bool fitsMbr(const WantedPartition& e, int index) {
  const bool ok = e.start <= INT64_MAX && e.length <= INT64_MAX &&
                  mbrlabel::fitsRecord(static_cast<int64_t>(e.start), static_cast<int64_t>(e.length));
  if (!ok)
    platform::setLastError("writeLayout: entry " + std::to_string(index) + " (start " + std::to_string(e.start) +
                           ", length " + std::to_string(e.length) + ") does not fit an MBR partition record");
  return ok;
}

PartitionEntry listed(const WantedPartition& w) {
  PartitionEntry e;
  e.partitionNumber = w.slot;
  e.type = w.type;
  e.startOffset = static_cast<int64_t>(w.start);
  e.length = static_cast<int64_t>(w.length);
  e.active = w.active ? 1 : 0;
  e.fileSystem = w.fileSystem;
  return e;
}

}  // namespace

bool PartitionTableWriter::writeLayout(const LayoutPlan& plan, bool wipe) {
  const std::vector<WantedPartition>& desired = plan.table;
  const int count = static_cast<int>(desired.size());
  for (int i = 0; i < count; ++i)
    if (!fitsMbr(desired[static_cast<size_t>(i)], i)) return false;

  platform::DiskHandle disk = platform::DiskHandle::open(model_.diskNumber, platform::DiskAccess::ReadWrite);
  if (!disk.isOpen()) return false;

  platform::DriveLayout layout;
  layout.style = platform::PartitionStyle::Mbr;
  layout.mbrSignature = model_.mbrSignature;
  layout.records.resize(mbrlabel::tableRecords(count));
  for (int i = 0; i < count; ++i) {
    platform::LayoutRecord& r = layout.records[static_cast<size_t>(i)];
    r.startOffset = desired[static_cast<size_t>(i)].start;
    r.length = desired[static_cast<size_t>(i)].length;
    r.partitionNumber = desired[static_cast<size_t>(i)].slot;
    r.type = desired[static_cast<size_t>(i)].type;
    r.bootIndicator = desired[static_cast<size_t>(i)].active;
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

  model_.entries.clear();
  for (const WantedPartition& w : desired) model_.entries.push_back(listed(w));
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
