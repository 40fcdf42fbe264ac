#include "maker/stick_list.h"

#include <string>

#include "disk/lossless.h"
#include "disk/make_journal.h"
#include "disk/shrink_journal.h"
#include "maker/job_status.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/process.h"

namespace {

// A process's journal is its own business while it lives (or, for this
// process, while it runs a job).
bool writerAtWork(uint32_t writer) {
  const bool ownJob = writer == platform::currentProcessId();
  return (ownJob && jobStatus().busy) || (!ownJob && platform::isProcessAlive(writer));
}

// An NTFS shrink that did not end is undone: the volume is whole again at its
// old size. Its journal sits on the disk it was written for only.
void undoInterruptedShrink(int diskNumber) {
  shrinkjournal::Header kept;
  bool found = false;
  if (!shrinkjournal::read(diskNumber, kept, found) || !found || writerAtWork(kept.writer)) return;
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  uint64_t size = 0;
  if (!disk.isOpen() || !disk.queryDiskSize(size)) return;
  disk.close();
  if (size != kept.diskSize) {
    platform::setLastError("disk " + std::to_string(diskNumber) +
                           " carries a shrink journal of another disk; left as it is");
    return;
  }
  shrinkjournal::rollBack(diskNumber, kept);
}

}  // namespace

bool putRightInterruptedMake(int diskNumber) {
  undoInterruptedShrink(diskNumber);
  journal::MakeJournal kept;
  bool found = false;
  if (!journal::read(diskNumber, kept, found) || !found) return false;
  // A make of this process writes its journal while it runs; one of another
  // process is still at work as long as that process lives.
  if (writerAtWork(kept.writer)) return false;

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
