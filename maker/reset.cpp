// The reset: one plain NTFS data partition from 1 MiB to the end of the disk.
#include "disk/disk_drive.h"
#include "formats/mbr_format.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/job_run.h"
#include "maker/job_status.h"
#include "maker/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "platform/error.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

MakeError resetPass(int diskNumber, JobReport& report) {
  publishStep("正在重置U盘", 95);
  DiskDrive disk;
  disk.probe(diskNumber, false);
  if (disk.diskSize() <= kFirstPartitionStart + kPartitionAlignment)
    return report.fail(MakePartitionTableFailed,
                       diskText(diskNumber, disk.diskSize()) + " has no room for a partition");
  platform::StickHold hold;
  if (!holdStick(hold, diskNumber, report))
    return report.refuse(MakePartitionTableFailed, platform::lastError(), platform::lastErrorKind());

  const PartitionEntry data = dataPartitionEntry(disk.diskSize() - kFirstPartitionStart, mbr::kTypeNtfs);
  // Until the format ends, the listed partition holds no file system: an old
  // one at the same start would otherwise pass for the fresh one.
  if (!disk.clearVolumeStart(data.startOffset, data.length)) return report.failHere(MakePartitionTableFailed);
  if (!disk.writeLayout(&data, 1, true)) return report.failHere(MakePartitionTableFailed);

  platform::fixedWaitMs(kSleepAfterLayoutMs);
  disk.probe(diskNumber, true);
  // The letter may come a moment later than the table; a reset that could not
  // format its partition has failed, whatever the format tool did.
  if (!formatDataPartition(disk, diskNumber, waitForLetter(disk, diskNumber, 1)))
    return report.failHere(MakeFormatFailed);

  publishStep("完成", 100);
  return MakeOk;
}

}  // namespace

void runReset(int diskNumber, char16_t driveLetter) {
  runJob("reset", "reset\n" + stickLogLine(diskNumber), [diskNumber](JobReport& report) { resetPass(diskNumber, report); },
         dressingEnding(diskNumber, driveLetter));
}
