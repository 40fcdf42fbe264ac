#include "maker/stick_list.h"

#include <string>

#include "disk/lossless.h"
#include "disk/make_journal.h"
#include "disk/shrink_journal.h"
#include "maker/job_status.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/stick_hold.h"

namespace {

// A process's journal is its own business while it lives (or, for this
// process, while it runs a job).
bool writerAtWork(uint32_t writer) {
  const bool ownJob = writer == platform::currentProcessId();
  return (ownJob && jobStatus().busy) || (!ownJob && platform::isProcessAlive(writer));
}

// The journals an interrupted make left on the disk: each one found whose
// writer is no longer at work.
struct LeftJournals {
  bool shrink = false;
  shrinkjournal::Header shrinkHeader;
  bool make = false;
  journal::MakeJournal makeJournal;
};

LeftJournals leftJournals(int diskNumber) {
  LeftJournals left;
  bool found = false;
  left.shrink = shrinkjournal::read(diskNumber, left.shrinkHeader, found) && found &&
                !writerAtWork(left.shrinkHeader.writer);
  found = false;
  left.make = journal::read(diskNumber, left.makeJournal, found) && found && !writerAtWork(left.makeJournal.writer);
  return left;
}

// An NTFS shrink that did not end is undone: the volume is whole again at its
// old size. Its journal sits on the disk it was written for only, and speaks
// only for the partition that holds its undo area.
void undoInterruptedShrink(int diskNumber, const shrinkjournal::Header& kept) {
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  uint64_t size = 0;
  platform::DriveLayout layout;
  if (!disk.isOpen() || !disk.queryDiskSize(size) || !disk.getLayout(layout)) return;
  disk.close();
  if (size != kept.diskSize) {
    platform::setLastError("disk " + std::to_string(diskNumber) +
                           " carries a shrink journal of another disk; left as it is");
    return;
  }
  for (const platform::LayoutRecord& r : layout.records) {
    if (r.type == 0 || r.length == 0 || kept.areaOffset < r.startOffset ||
        kept.areaOffset - r.startOffset >= r.length)
      continue;
    shrinkjournal::rollBack(diskNumber, kept, r.startOffset, r.startOffset + r.length);
    return;
  }
  platform::setLastError("disk " + std::to_string(diskNumber) +
                         " carries a shrink journal whose undo area lies in no partition; left as it is");
}

}  // namespace

bool putRightInterruptedMake(int diskNumber) {
  LeftJournals left = leftJournals(diskNumber);
  if (!left.shrink && !left.make) return false;
  // Put right under the hold a job takes, and only on a stick nothing else
  // uses or mounts now: one in use is put right at a later listing.
  platform::StickHold hold = platform::StickHold::acquireIfUnused(diskNumber);
  if (!hold.isHeld()) return false;
  left = leftJournals(diskNumber);
  if (left.shrink) undoInterruptedShrink(diskNumber, left.shrinkHeader);
  if (!left.make) return false;
  const journal::MakeJournal& kept = left.makeJournal;

  // The same disk: its size and the signature every table of the make kept.
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  platform::DriveLayout now;
  uint64_t size = 0;
  if (!disk.isOpen() || !disk.queryDiskSize(size) || !disk.getLayout(now)) return false;
  disk.close();
  if (size != kept.diskSize || now.style != platform::PartitionStyle::Mbr ||
      now.mbrSignature != kept.table.mbrSignature) {
    platform::setLastError("disk " + std::to_string(diskNumber) +
                           " carries a make journal of another disk; left as it is");
    return false;
  }
  if (!lossless::restoreTable(diskNumber, kept.table)) return false;
  return journal::clear(diskNumber);
}

int listSticks(UsbDeviceRecord* table, int capacity) {
  // The disks we may write: USB sticks (and virtual ones), never the system's.
  uint32_t mask = 0;
  presentDriveMask(&mask);
  for (int n = 0; n < platform::kMaxPhysicalDrives; ++n)
    if (mask & (1u << n)) putRightInterruptedMake(n);
  return listUsbDevices(table, capacity);
}
