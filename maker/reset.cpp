// The reset: one plain NTFS data partition from 1 MiB to the end of the disk.
#include "disk/disk_drive.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/job_run.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "platform/error.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

MakeError resetPass(int diskNumber, JobReport& report) {
  // The percents are the steps' shares of a reset's time: the format of
  // the whole stick takes nearly all of it.
  publishStep("正在重置U盘", 2);
  DiskDrive disk;
  disk.probe(diskNumber, false);
  if (disk.diskSize() <= kFirstPartitionStart + kPartitionAlignment)
    return report.fail(MakePartitionTableFailed,
                       diskText(diskNumber, disk.diskSize()) + " has no room for a partition");
  platform::StickHold hold;
  if (!holdStick(hold, diskNumber, report)) return report.refuseHere(MakePartitionTableFailed);

  const LayoutPlan plan = resetLayout(disk.diskSize());
  const WantedPartition& data = plan.table.front();
  // Until the format ends, the listed partition holds no file system: an old
  // one at the same start would otherwise pass for the fresh one.
  publishStep("写入分区表", 5);
  if (!disk.clearVolumeStart(static_cast<int64_t>(data.start), static_cast<int64_t>(data.length)))
    return report.failHere(MakePartitionTableFailed);
  if (!disk.writeLayout(plan, true)) return report.failHere(MakePartitionTableFailed);

  disk.waitForWrittenLayout();
  publishStep("格式化数据分区", 10);
  disk.probe(diskNumber, true);
  // A reset that could not format its partition has failed.
  if (!formatDataPartition(disk, diskNumber)) return report.failHere(MakeFormatFailed);

  publishStep("完成", 100);
  return MakeOk;
}

}  // namespace

void runReset(int diskNumber) {
  runJob("reset", "reset\n" + stickLogLine(diskNumber), [diskNumber](JobReport& report) { resetPass(diskNumber, report); },
         dressingEnding(diskNumber));
}
