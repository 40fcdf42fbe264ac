// Shrinking the first partition's NTFS volume in place, and the made-stick
// test.
#include "disk/ntfs_shrink.h"

#include <cstring>
#include <string>
#include <vector>

#include "disk/lossless.h"
#include "disk/shrink_journal.h"
#include "formats/le_bytes.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/volume.h"

namespace {

constexpr uint32_t kSectorBytes = 512;

bool equalsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Adds the sector at OFFSET to the journal's ranges unless one holds it.
void keepSector(std::vector<shrinkjournal::Range>& ranges, uint64_t offset) {
  for (const shrinkjournal::Range& r : ranges)
    if (offset >= r.offset && offset < r.offset + r.length) return;
  ranges.push_back({offset, kSectorBytes});
}

// Copies the volume's boot sector at VOLUME to the sector at TO, flushed.
bool copyBootSector(int diskNumber, uint64_t volume, uint64_t to, uint32_t bytesPerSector) {
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::ReadWrite);
  std::vector<uint8_t> sector(bytesPerSector);
  uint32_t done = 0;
  return disk.isOpen() && disk.seek(static_cast<int64_t>(volume)) &&
         disk.read(sector.data(), bytesPerSector, &done) && done == bytesPerSector &&
         disk.seek(static_cast<int64_t>(to)) && disk.write(sector.data(), bytesPerSector, &done) &&
         done == bytesPerSector && disk.flush();
}

}  // namespace

uint64_t NtfsShrink::shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest) {
  const PartitionEntry* entry = nullptr;
  for (size_t i = 0; i < model_.listedCount(); ++i) {
    if (model_.entries[i].partitionNumber == partitionNumber) {
      entry = &model_.entries[i];
      break;
    }
  }
  const std::string where =
      "partition " + std::to_string(partitionNumber) + " of disk " + std::to_string(model_.diskNumber);
  if (!entry) {
    platform::setLastError("shrink: no " + where);
    return 0;
  }
  // Moving a FAT32 volume's end would mean rewriting its FATs; the make only
  // offers the lossless way for NTFS, so such a volume is left as it is.
  if (equalsIgnoringCase(entry->fileSystem, "FAT32")) {
    platform::setLastError("shrink: " + where + " holds FAT32, which is not shrunk");
    return 0;
  }

  platform::VolumeHandle volume = platform::VolumeHandle::open(entry->volumePath);
  if (!volume.isOpen()) return 0;
  platform::NtfsVolumeData data;
  if (!volume.ntfsVolumeData(data)) return 0;
  if (data.bytesPerSector == 0 || data.bytesPerCluster == 0 ||
      data.bytesPerCluster % data.bytesPerSector != 0) {
    platform::setLastError("shrink: " + where + " reports an unusable cluster size");
    return 0;
  }
  // The file system may already be smaller than its partition (a shrink
  // that was cut short before the partition followed it): what lies behind
  // its own end, beyond the one cluster that holds its backup boot sector,
  // counts as given up already.
  const uint64_t cluster = data.bytesPerCluster;
  const uint64_t length = entry->length > 0 ? static_cast<uint64_t>(entry->length) : 0;
  const uint64_t span = (data.totalClusters + 1) * cluster;
  const uint64_t slack = length > span ? (length - span) / cluster * cluster : 0;
  if (slack > 0 && wanted / cluster * cluster <= slack) {
    // The file system fits already: only the partition's end moves, to where
    // the volume keeps its backup boot sector.
    if (!volume.growPartition(partitionNumber, -static_cast<int64_t>(slack))) return 0;
    return slack;
  }
  const uint64_t wantedOfVolume = wanted - slack;
  const uint64_t smallestOfVolume = smallest > slack ? smallest - slack : 0;

  std::vector<uint8_t> bitmap;
  if (!volume.volumeBitmap(bitmap)) return 0;

  const lossless::ShrinkSizes sizes = lossless::planShrink(bitmap, data.totalClusters, data.bytesPerCluster,
                                                           wantedOfVolume, smallestOfVolume);
  if (sizes.reduction == 0) {
    platform::setLastError("shrink: " + where + " has " + std::to_string(sizes.freeTail) +
                           " free clusters at its end, " + std::to_string(sizes.smallest) +
                           " needed");
    return 0;
  }

  const uint64_t newSectors =
      (data.totalClusters - sizes.reduction) * (data.bytesPerCluster / data.bytesPerSector);
  // Each step only once the one before it worked: cutting the partition of a
  // volume that kept its size would cut off the volume's end.
  if (!volume.shrinkPrepare(newSectors)) return 0;
  // The old contents of what the shrink changes go into the volume's tail
  // that the shrink gives up (free clusters now, outside the volume after),
  // clear of the new and the old backup boot sector.
  std::vector<platform::VolumeExtent> footprint;
  if (!platform::faultActive(platform::Fault::SkipShrinkSafeguard) && !volume.shrinkFootprint(footprint))
    return 0;
  const uint64_t start = static_cast<uint64_t>(entry->startOffset);
  std::vector<shrinkjournal::Range> ranges;
  for (const platform::VolumeExtent& e : footprint) ranges.push_back({start + e.offset, e.length});
  // Checkers (ntfsfix, chkdsk) look for the backup boot sector in the
  // partition's last sector. Until the partition follows the volume, that
  // sector gets a copy of the shrunk volume's boot sector; the journal keeps
  // the old backup so that undoing the shrink restores it too.
  const uint64_t partitionLastSector = start + length - data.bytesPerSector;
  const bool backupCopy = !ranges.empty() && data.bytesPerSector == kSectorBytes;
  if (backupCopy) keepSector(ranges, partitionLastSector);
  const uint64_t newEnd = start + newSectors * data.bytesPerSector;
  const uint64_t kRoomMargin = 1 << 20;
  if (!ranges.empty() &&
      !shrinkjournal::save(model_.diskNumber, model_.diskSize, platform::currentProcessId(), ranges, newEnd + kRoomMargin,
                           start + length - kRoomMargin))
    return 0;
  // From here on the shrink may write: a journal found later is undone.
  if (!ranges.empty() && !shrinkjournal::arm(model_.diskNumber)) return 0;
  // A shrink that failed half-way is undone now, as the next start would.
  auto undo = [&] {
    shrinkjournal::Header kept;
    bool found = false;
    if (!ranges.empty() && shrinkjournal::read(model_.diskNumber, kept, found) && found)
      shrinkjournal::rollBack(model_.diskNumber, kept, start, start + length);
  };
  if (!volume.shrinkCommit()) {
    undo();
    return 0;
  }
  if (backupCopy && !copyBootSector(model_.diskNumber, start, partitionLastSector, data.bytesPerSector)) {
    const std::string why = platform::lastError();
    undo();
    platform::setLastError(why);
    return 0;
  }
  if (!ranges.empty() && !shrinkjournal::clear(model_.diskNumber)) return 0;
  platform::crashPoint(platform::CrashPoint::VolumeResized);
  if (!volume.growPartition(partitionNumber,
                            lossless::partitionGrowBytes(sizes.reduction, data.bytesPerCluster) -
                                static_cast<int64_t>(slack)))
    return 0;
  volume.close();
  return sizes.reduction * data.bytesPerCluster + slack;
}

bool NtfsShrink::isMadeLosslessStick() const {
  if (model_.busType != platform::kBusTypeUsb) return false;
  if (model_.partitionCount < 2 || model_.entries.size() < 2) return false;
  const uint64_t offset =
      lossless::markerSectorOffset(static_cast<uint64_t>(model_.entries[1].startOffset), model_.diskSize);
  if (offset == 0) return false;
  platform::DiskHandle disk = platform::DiskHandle::open(model_.diskNumber, platform::DiskAccess::Read);
  if (!disk.isOpen()) return false;
  uint8_t sector[kSectorBytes] = {};
  uint32_t got = 0;
  const bool read = disk.seek(static_cast<int64_t>(offset)) &&
                    disk.read(sector, kSectorBytes, &got) && got == kSectorBytes;
  disk.close();
  if (!read) return false;
  namespace m = lossless::marker;
  return le::get32(sector + m::kValue) == lossless::kMarkerValue &&
         le::get64(sector + m::kFirstStart) == static_cast<uint64_t>(model_.entries[0].startOffset) &&
         le::get64(sector + m::kFirstLength) == static_cast<uint64_t>(model_.entries[0].length) &&
         le::get64(sector + m::kSecondStart) == static_cast<uint64_t>(model_.entries[1].startOffset) &&
         le::get64(sector + m::kSecondLength) == static_cast<uint64_t>(model_.entries[1].length);
}
