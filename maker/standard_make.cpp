// The standard make: wipes the stick and gives it the made layout — data
// partition (NTFS) from 1 MiB, the boot area behind it, and the hidden FAT32
// UEFI partition in the last 400 MiB.
#include <memory>
#include <string>

#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_iso.h"
#include "maker/job_log.h"
#include "maker/job_run.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "maker/package_check.h"
#include "platform/error.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

// One pass; fills the report. Every object of the pass lives in here, so the
// disk and the package are released before the job counts as ended.
MakeError standardMakePass(int diskNumber, PackageReader& package, const std::string& openError, JobReport& report) {
  publishStep("获取U盘详细信息", 3);
  DiskDrive disk;
  const bool probed = disk.probe(diskNumber, false);
  if (!package.isOpen()) return report.refuse(MakePackageFailed, openError);
  if (!checkPackage(package, kMemberRoom)) return report.refuseHere(MakePackageFailed);
  JobIso iso;
  const int isoCode = iso.prepare(package, kUefiPartitionSize);
  if (isoCode != MakeOk) return report.refuse(static_cast<MakeError>(isoCode), platform::lastError());

  publishStep("创建分区", 10);
  // A disk we cannot even read would fail at the first table write.
  if (!probed || disk.diskSize() == 0) return report.failHere(MakePartitionTableFailed);
  // The data partition's length must come out positive: a disk of 1155 MiB or
  // less (755 MiB boot area + 400 MiB UEFI partition) is refused untouched.
  if (!standardLayoutFits(disk.diskSize()))
    return report.refuse(MakeNoRoom, diskText(diskNumber, disk.diskSize()) +
                                         " is too small for the boot area and the UEFI partition");
  platform::StickHold hold;
  if (!holdStick(hold, diskNumber, report)) return report.refuseHere(MakePartitionTableFailed);

  const LayoutPlan plan = standardLayout(disk.diskSize());
  const MakeError code =
      makeUefiPartition(disk, diskNumber, uefiPhaseLayout(plan, false), true, iso.path(), 20, 30, report);
  if (code != MakeOk) return code;

  if (!disk.writeLayout(plan, true)) return report.failHere(MakePartitionTableFailed);
  disk.probe(diskNumber, true);

  publishStep("格式化数据分区", 70);
  // A data partition left without a file system is not a made stick.
  if (!formatDataPartition(disk, diskNumber)) return report.failHere(MakeFormatFailed);

  publishStep("写入启动数据", 95);
  if (!disk.writeBootArea(package, plan)) return report.failHere(MakeBootDataFailed);
  // What is on the stick came from the package as checked only if nothing
  // wrote to the package meanwhile.
  if (!package.unchangedSinceOpen())
    return report.fail(MakePackageFailed, std::string(kPackageChangedText) + "\n" + platform::lastError(),
                   platform::FailureKind::PackageBad);

  publishStep("完成", 100);
  return MakeOk;
}

}  // namespace

void runStandardMake(int diskNumber, const std::string& archivePath, const std::string& packageName) {
  // The package is opened once for the whole job; the log's line is read
  // from the same reader.
  auto package = std::make_unique<PackageReader>();
  const bool opened = package->open(archivePath, packageName);
  const std::string openError = opened ? std::string() : platform::lastError();
  runJob("make", "standard make\n" + stickLogLine(diskNumber) + "\n" + packageLogLine(packageName, *package, openError),
         [&](JobReport& report) {
           standardMakePass(diskNumber, *package, openError, report);
           package.reset();  // released before the job counts as ended
         },
         dressingEnding(diskNumber));
}
