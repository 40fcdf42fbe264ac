#include "maker/make_steps.h"

#include "disk/disk_drive.h"
#include "disk/fat32_reader.h"
#include "formats/mbr_format.h"
#include "maker/iso_unpack.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/partition_files.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

void waitForPartitionLength(DiskDrive& disk, int diskNumber, int partitionNumber, int64_t length) {
  for (int retry = 0; retry < kPartitionRetries; ++retry) {
    if (disk.entryByNumber(partitionNumber).length == length) return;
    platform::fixedWaitMs(kRetryMs);
    disk.probe(diskNumber, true);
  }
}

bool writeMarkerFile(platform::PartitionFiles& boot) {
  // The system's 8-bit text: UTF-8 here.
  return boot.writeFile(kMarkerFileName, kMarkerText, platform::FileCreation::CreateNew);
}

bool openBootPartition(int diskNumber, platform::PartitionFiles& boot) {
  boot = platform::PartitionFiles::open(diskNumber, 1);
  if (boot.isOpen()) return true;
  platform::setLastError("the boot partition of disk " + std::to_string(diskNumber) +
                         " cannot be reached: " + platform::lastError());
  return false;
}

bool unpackBootFiles(DiskDrive& disk, platform::PartitionFiles& boot, const std::string& isoPath) {
  const std::string root = boot.nativeRoot();
  if (root.empty()) return false;
  if (!unpackIsoBootFiles(isoPath, root)) return false;
  if (!boot.finish()) return false;
  if (!boot.exists(kUefiBootProgram)) {
    platform::setLastError(std::string(kUefiBootProgram) + " is not on the boot partition of disk " +
                           std::to_string(disk.diskNumber()) + " after unpacking " + isoPath);
    return false;
  }
  // What exists() looked at is let go again before the sectors are read.
  if (!boot.finish()) return false;
  return platform::volumeWriterKeepsNames() || bootNamesAsListed(disk, isoPath);
}

bool bootNamesAsListed(DiskDrive& disk, const std::string& isoPath) {
  // The writer may store a name as another without a word; every file the
  // ISO lists for the boot partition is looked up by its own name in the
  // partition's sectors, as the stick's check reads them later.
  IsoListing listing;
  if (!listIso(isoPath, listing)) return false;
  const PartitionEntry boot = disk.entryByNumber(1);
  platform::DiskHandle sectors =
      platform::DiskHandle::open(disk.diskNumber(), platform::DiskAccess::Read, platform::kOpenNoBuffering);
  Fat32Reader volume;
  if (boot.length <= 0 || !sectors.isOpen() ||
      !volume.open(sectors, static_cast<uint64_t>(boot.startOffset) / mbr::kSectorBytes)) {
    platform::setLastError("cannot read back the boot partition of disk " + std::to_string(disk.diskNumber()) +
                           ": " + platform::lastError());
    return false;
  }
  for (const IsoEntry& e : listing.entries) {
    if (e.folder || e.link || !unpackTakes(e.path)) continue;
    Fat32File file;
    if (!volume.find(e.path, &file)) {
      platform::setLastError(e.path + " of " + isoPath +
                             " is not on the boot partition under its own name after the copy: " +
                             platform::lastError());
      return false;
    }
  }
  return true;
}

bool formatDataPartition(DiskDrive& disk, int diskNumber) {
  if (!disk.formatPartition(1, false)) return false;
  // The records now name the partition's new file system.
  disk.probe(diskNumber, true);
  return true;
}

std::string diskText(int diskNumber, uint64_t diskSize) {
  return "disk " + std::to_string(diskNumber) + " (" + std::to_string(diskSize) + " bytes)";
}

bool holdStick(platform::StickHold& hold, int diskNumber, JobReport& report) {
  hold = platform::StickHold::acquire(diskNumber);
  if (hold.isHeld()) {
    report.markStickHeld();
    return true;
  }
  // "The stick is in use and was not written: " and the layer's reason; in
  // use unless the layer saw another kind of fault (a write-protected
  // stick), which is then said without the in-use words; a stick gone is
  // said as such by the report.
  platform::FailureKind kind = platform::lastErrorKind();
  if (kind == platform::FailureKind::StickRemoved) return false;
  if (kind == platform::FailureKind::Unknown) kind = platform::FailureKind::InUse;
  platform::setLastError(
      std::string(kind == platform::FailureKind::InUse ? kStickInUseText : kStickUntouchedText) + platform::lastError(),
      kind);
  return false;
}

MakeError makeUefiPartition(DiskDrive& disk, int diskNumber, const LayoutPlan& phase, bool wipe,
                            const std::string& isoPath, int formatPercent, int filesPercent, JobReport& report) {
  if (!disk.writeLayout(phase, wipe)) return report.failHere(MakePartitionTableFailed);
  disk.waitForWrittenLayout();
  disk.probe(diskNumber, true);
  waitForPartitionLength(disk, diskNumber, 1, static_cast<int64_t>(phase.table.front().length));

  publishStep("格式化UEFI启动分区", formatPercent);
  if (!disk.formatPartitionFat32(1, true)) return report.failHere(MakeFormatFailed);
  platform::PartitionFiles boot;
  if (!openBootPartition(diskNumber, boot)) return report.failHere(MakeIsoUnpackFailed);
  writeMarkerFile(boot);

  publishStep("向UEFI启动分区写入数据", filesPercent);
  publishPercent(50);
  if (!unpackBootFiles(disk, boot, isoPath)) return report.failHere(MakeIsoUnpackFailed);
  return MakeOk;
}
