// The front: each operation forwarded to the class that does it.
#include "disk/disk_drive.h"

#include "disk/boot_area_writer.h"
#include "disk/disk_probe.h"
#include "disk/fat32_format.h"
#include "disk/format_job.h"
#include "disk/ntfs_shrink.h"
#include "disk/partition_table.h"
#include "disk/volume_access.h"
#include "platform/layout_shown.h"

// This signature stands until a probe reads an MBR layout, which replaces it with the disk's own.
DiskDrive::DiskDrive() { model_.mbrSignature = DiskModel::drawSignature(); }

DiskDrive::~DiskDrive() = default;

bool DiskDrive::probe(int diskNumber, bool force) { return DiskProbe(model_).probe(diskNumber, force); }

bool DiskDrive::mountPartition(int partitionNumber, char letter) {
  return VolumeAccess(model_).mountPartition(partitionNumber, letter);
}
int DiskDrive::freeDriveLetters(char* out) { return VolumeAccess::freeDriveLetters(out); }

// The leading :: selects the free function; without it the call would name this two-parameter
// member and not compile.
bool DiskDrive::formatPartition(int partitionNumber, bool fat32) {
  return ::formatPartition(model_.diskNumber, partitionNumber, fat32);
}

bool DiskDrive::writeLayout(const LayoutPlan& plan, bool wipe) {
  return PartitionTableWriter(model_).writeLayout(plan, wipe);
}
// Takes the expected spans from the model, so it belongs after writeLayout and before any new
// probe refills the entries. Offsets and lengths are passed on in bytes. The loop stops at the
// smaller of partitionCount and the entries held, so a count larger than the list cannot index
// past its end.
bool DiskDrive::waitForWrittenLayout() {
  std::vector<platform::PartitionSpan> written;
  for (int i = 0; i < model_.partitionCount && i < static_cast<int>(model_.entries.size()); ++i) {
    const PartitionEntry& e = model_.entries[static_cast<size_t>(i)];
    written.push_back({static_cast<uint64_t>(e.startOffset), static_cast<uint64_t>(e.length)});
  }
  return platform::waitUntilPartitionsShown(model_.diskNumber, written);
}
bool DiskDrive::clearVolumeStart(int64_t startOffset, int64_t length) {
  return PartitionTableWriter(model_).clearVolumeStart(startOffset, length);
}
// The writer is a temporary, but it works on the drive's own fileTable_, the same object that
// loadFileTable, findFileEntry and bootArea use.
bool DiskDrive::writeBootArea(PackageReader& package, const LayoutPlan& plan) {
  return BootAreaWriter(model_, fileTable_).writeBootArea(package, plan);
}
bool DiskDrive::rewriteRecordCopies(const LayoutPlan& plan) {
  return BootAreaWriter(model_, fileTable_).rewriteRecordCopies(plan);
}

bool DiskDrive::formatPartitionFat32(int partitionNumber, bool enable) {
  return Fat32Formatter(model_).formatPartitionFat32(partitionNumber, enable);
}

uint64_t DiskDrive::shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest) {
  return NtfsShrink(model_).shrinkPartition(partitionNumber, wanted, smallest);
}
bool DiskDrive::isMadeLosslessStick() { return NtfsShrink(model_).isMadeLosslessStick(); }
