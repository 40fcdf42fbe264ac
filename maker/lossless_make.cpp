// The lossless make: keeps the data on the stick's first partition, shrinking
// it in place where the boot area and the UEFI partition need its end, and
// lays the made layout (data, boot area, hidden FAT32) around it.
#include "maker/lossless_make.h"

#include <algorithm>
#include <memory>
#include <string>

#include "disk/disk_drive.h"
#include "disk/lossless.h"
#include "disk/make_journal.h"
#include "disk/ntfs_check.h"
#include "disk/package_reader.h"
#include "formats/mbr_format.h"
#include "maker/boot_stick_maker.h"
#include "maker/job_log.h"
#include "maker/job_run.h"
#include "maker/job_status.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "maker/job_iso.h"
#include "maker/package_check.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/stick_hold.h"
#include "platform/system.h"

namespace {

// A first partition may be at most this much longer than planned and is then
// kept as it is; a longer one is shrunk, accepting 9 MiB less than asked.
constexpr int64_t kShrinkThreshold = 10 * static_cast<int64_t>(kMiB);
constexpr uint64_t kShrinkSlack = 9 * kMiB;
// What to do about a damaged data volume, after the damage found.
constexpr char kDamagedVolumeAdvice[] =
    "U盘上的数据卷不完整，不能保留着制作：请先在 Windows 中用“检查磁盘”（chkdsk）修复它，"
    "或者先备份数据，再用普通模式制作（会清除U盘上的全部数据）。";

// Rounded down to 4096 bytes; a figure that is not positive stays as it is
// (the plan is refused then).
int64_t roundedDown(int64_t bytes) {
  return bytes <= 0 ? bytes : static_cast<int64_t>(alignDown(static_cast<uint64_t>(bytes)));
}

int64_t endOf(const PartitionEntry& e) { return e.startOffset + e.length; }

// The UEFI boot record at the end of the disk, as a new one is made.
PartitionEntry bootRecord(uint64_t diskSize, int number) {
  PartitionEntry boot;
  boot.length = static_cast<int64_t>(alignDown(kUefiPartitionSize));
  boot.startOffset = static_cast<int64_t>(diskSize) - boot.length;
  boot.partitionNumber = number;
  boot.type = mbr::kTypeFat32;
  boot.fileSystem = "FAT32";
  return boot;
}

// A desired-layout record: only what the table writer reads.
PartitionEntry layoutRecord(const PartitionEntry& probed) {
  PartitionEntry r;
  r.startOffset = probed.startOffset;
  r.length = probed.length;
  r.partitionNumber = probed.partitionNumber;
  r.type = probed.type;
  r.active = probed.active;
  r.fileSystem = probed.fileSystem;
  return r;
}

bool overlaps(const PartitionEntry& a, const PartitionEntry& b) {
  return a.startOffset < endOf(b) && b.startOffset < endOf(a);
}

}  // namespace

uint64_t losslessNeed() { return UefiPartitionBase + ArchiveAreaBase + ArchiveAreaSlack; }

int64_t freeBehindPartitions(uint64_t diskSize, const std::vector<PartitionEntry>& existing) {
  int64_t lastEnd = 0;
  for (const PartitionEntry& p : existing) lastEnd = std::max(lastEnd, endOf(p));
  return static_cast<int64_t>(diskSize) - lastEnd;
}

LosslessPlan planLosslessLayoutWith(uint64_t diskSize, const std::vector<PartitionEntry>& existing,
                                    bool made) {
  LosslessPlan plan;
  const size_t n = existing.size();
  const int64_t size = static_cast<int64_t>(diskSize);
  const bool room = freeBehindPartitions(diskSize, existing) >= static_cast<int64_t>(losslessNeed());

  if (n == 0) {
    plan.kind = LosslessPlanKind::Empty;
    PartitionEntry data;
    data.startOffset = static_cast<int64_t>(kFirstPartitionStart);
    data.length = roundedDown(size - static_cast<int64_t>(kBootAreaRoom + kUefiPartitionSize));
    data.partitionNumber = 1;
    data.type = mbr::kTypeNtfs;
    data.fileSystem = "NTFS";
    PartitionEntry boot = bootRecord(diskSize, 1);
    boot.startOffset = roundedDown(boot.startOffset);
    plan.records = {data, boot};
    plan.count = 2;
    plan.boot = 1;
    return plan;
  }

  for (const PartitionEntry& p : existing) plan.records.push_back(layoutRecord(p));
  PartitionEntry& first = plan.records[0];

  if (room) {
    plan.kind = LosslessPlanKind::Append;
    PartitionEntry boot = bootRecord(diskSize, static_cast<int>(n) + 1);
    // With more partitions of the user's every one is kept as it is and the
    // boot area goes behind the last of them (losslessLayout), in the room
    // that made this plan.
    if (n == 1) first.length = boot.startOffset - first.startOffset - static_cast<int64_t>(kBootAreaRoom);
    plan.records.push_back(boot);
    plan.count = static_cast<int>(n) + 1;
    plan.boot = static_cast<int>(n);
  } else if (n >= 3 && !made && isOurUefiPartition(existing[n - 1], diskSize) &&
             freeBehindPartitions(diskSize, {existing.begin(), existing.end() - 1}) >=
                 static_cast<int64_t>(losslessNeed())) {
    // Made before behind more than one partition of the user's: those stay
    // as they are, the boot partition in the last slot is made afresh.
    plan.kind = LosslessPlanKind::Replace;
    PartitionEntry& last = plan.records[n - 1];
    const PartitionEntry boot = bootRecord(diskSize, static_cast<int>(n));
    last.startOffset = boot.startOffset;
    last.length = boot.length;
    last.fileSystem = boot.fileSystem;
    plan.count = static_cast<int>(n);
    plan.boot = static_cast<int>(n) - 1;
  } else if (n >= 2 && !made && !isOurUefiPartition(existing[1], diskSize)) {
    // Its place at the end would be taken from the user's data.
    plan.kind = LosslessPlanKind::Refused;
    plan.count = static_cast<int>(n);
    plan.boot = 1;
  } else if (n >= 2 && !made) {
    plan.kind = LosslessPlanKind::Replace;
    PartitionEntry& second = plan.records[1];
    const PartitionEntry boot = bootRecord(diskSize, 2);
    second.startOffset = boot.startOffset;
    second.length = boot.length;
    second.partitionNumber = 2;
    second.fileSystem = boot.fileSystem;
    first.length = roundedDown(size - static_cast<int64_t>(losslessNeed()));
    plan.count = static_cast<int>(n);
    plan.boot = 1;
  } else if (n >= 2) {
    plan.kind = LosslessPlanKind::Keep;
    plan.count = static_cast<int>(n);
    plan.boot = 1;
  } else {
    plan.kind = LosslessPlanKind::Shrink;
    PartitionEntry boot = bootRecord(diskSize, 2);
    first.length =
        roundedDown(boot.startOffset - first.startOffset - static_cast<int64_t>(kBootAreaRoom));
    plan.records.push_back(boot);
    plan.count = 2;
    plan.boot = 1;
  }
  return plan;
}

namespace {

// The pass of one lossless make. At no moment may the stick's table lack the
// user's partitions: every table written lists them (the shrink only moves
// the first one's end), sector 0 is written in one piece and never wiped
// first, and the table the stick has before the boot partition is laid down
// is kept in the journal on the stick until the final table is in place, so
// that a make that dies half-way is put right on the next start
// (listSticks). An orderly failure puts the table back at once.
class LosslessMake {
 public:
  LosslessMake(int diskNumber, PackageReader& package, const std::string& openError, JobReport& report)
      : diskNumber_(diskNumber), openError_(openError), report_(report), package_(package) {}

  void run() {
    pass();
    if (report_.failed() && tableReplaced_) putTableBack();
  }

 private:
  MakeError pass();
  MakeError readTableToKeep();
  MakeError journalTable();
  MakeError adjustFirstPartition(LosslessPlan& plan, const std::vector<PartitionEntry>& existing);
  MakeError makeBootPartition(LosslessPlan& plan, bool keepTable);
  void refresh() { disk_.probe(diskNumber_, true); }

  // The result code and reason stay those of the failed step; this only
  // keeps the user's data reachable, and its own failure is a further line
  // of the reason. The journal goes only once the table is back.
  void putTableBack() {
    if (!lossless::restoreTable(diskNumber_, savedTable_)) {
      report_.cleanupFailed("put the partition table of disk " + std::to_string(diskNumber_) +
                            " back: " + platform::lastError());
      return;
    }
    if (!journal::clear(diskNumber_)) {
      report_.cleanupFailed("clear the make journal of disk " + std::to_string(diskNumber_) + ": " +
                            platform::lastError());
      return;
    }
    tableReplaced_ = false;
    journalWritten_ = false;
  }

  const int diskNumber_;
  const std::string openError_;  // why the package could not be opened
  JobReport& report_;
  DiskDrive disk_;
  PackageReader& package_;
  JobIso iso_;
  platform::DriveLayout savedTable_;
  bool journalWritten_ = false;
  bool tableReplaced_ = false;
  platform::StickHold hold_;  // from before the first write until the make ends
  LayoutPlan final_;          // the table the make ends with, and its boot area
};

// Reads the table the stick has now. Only a table of primary MBR partitions
// can be kept whole through the make (and in the journal); a stick with
// another one is refused before anything changes.
MakeError LosslessMake::readTableToKeep() {
  if (!lossless::saveTable(diskNumber_, savedTable_)) return report_.failHere(MakePartitionTableFailed);
  const bool primaryMbr =
      savedTable_.style == platform::PartitionStyle::Mbr &&
      savedTable_.records.size() <= static_cast<size_t>(journal::kMaxRecords) &&
      std::none_of(savedTable_.records.begin(), savedTable_.records.end(),
                   [](const platform::LayoutRecord& r) { return mbr::isContainer(r.type); });
  if (!primaryMbr)
    return report_.refuse(MakeNoRoom, "lossless make of disk " + std::to_string(diskNumber_) +
                                          ": only a table of primary MBR partitions is kept");
  return MakeOk;
}

// The table as it is now, in the journal on the stick, flushed.
MakeError LosslessMake::journalTable() {
  const MakeError code = readTableToKeep();
  if (code != MakeOk) return code;
  journal::MakeJournal kept;
  kept.diskSize = disk_.diskSize();
  kept.writer = platform::currentProcessId();
  kept.table = savedTable_;
  if (!journal::write(diskNumber_, kept)) return report_.failHere(MakePartitionTableFailed);
  journalWritten_ = true;
  return MakeOk;
}

MakeError LosslessMake::pass() {
  publishStep("读取U盘详细信息", 3);
  const bool probed = disk_.probe(diskNumber_, false);
  if (!package_.isOpen()) return report_.refuse(MakePackageFailed, openError_);
  if (!checkPackage(package_, kMemberRoom)) return report_.refuseHere(MakePackageFailed);
  const int isoCode = iso_.prepare(package_, kUefiPartitionSize);
  if (isoCode != MakeOk) return report_.refuse(static_cast<MakeError>(isoCode), platform::lastError());

  publishStep("创建无损分区方案", 8);
  // A disk we cannot even read would fail at the first table write.
  if (!probed || disk_.diskSize() == 0) return report_.failHere(MakePartitionTableFailed);
  const std::vector<PartitionEntry> existing = disk_.copyEntries();
  if (!existing.empty()) {
    int64_t smallestStart = existing[0].startOffset;
    for (const PartitionEntry& p : existing) smallestStart = std::min(smallestStart, p.startOffset);
    if (smallestStart < static_cast<int64_t>(kFirstPartitionStart))
      return report_.refuse(MakeNoRoom, diskText(diskNumber_, disk_.diskSize()) + ": a partition starts at byte " +
                                        std::to_string(smallestStart) + ", below 1 MiB");
  }
  // Smaller than the boot area and the UEFI partition together: no layout fits.
  if (disk_.diskSize() < kBootAreaRoom + kUefiPartitionSize + kPartitionAlignment)
    return report_.refuse(MakeNoRoom, diskText(diskNumber_, disk_.diskSize()) +
                                      " is too small for the boot area and the UEFI partition");

  // The user's volume is kept as it is: one a format or a resize left
  // half-done (a stick pulled in the middle of one) is no data to keep. Like
  // every layout the lossless make cannot keep, it is refused with code 1.
  for (const PartitionEntry& p : existing) {
    std::string damage;
    if (p.fileSystem == "NTFS" &&
        !ntfsVolumeWhole(diskNumber_, static_cast<uint64_t>(p.startOffset), static_cast<uint64_t>(p.length), damage))
      return report_.refuse(MakeNoRoom,
                            diskText(diskNumber_, disk_.diskSize()) + "：" + damage + "。" + kDamagedVolumeAdvice,
                            platform::FailureKind::VolumeDamaged);
  }

  LosslessPlan plan =
      planLosslessLayout(disk_.diskSize(), existing, [this] { return disk_.isMadeLosslessStick(); });
  // Refused before anything changes: a second partition of the user's where
  // the boot partition would go, a plan that leaves the data partition no
  // room, one that puts the boot partition over a partition that is kept,
  // or one with more partitions than the primary table holds.
  const std::string noPlan = diskText(diskNumber_, disk_.diskSize()) + ": no lossless layout fits, ";
  if (plan.kind == LosslessPlanKind::Refused)
    return report_.refuse(MakeNoRoom, noPlan + "a partition of the user's lies where the boot partition goes");
  if (plan.records[0].length <= 0) return report_.refuse(MakeNoRoom, noPlan + "the data partition would have no room");
  for (int i = 1; i < plan.count; ++i)
    if (i != plan.boot && overlaps(plan.records[i], plan.records[plan.boot]))
      return report_.refuse(MakeNoRoom, noPlan + "the boot partition would cover partition " + std::to_string(i + 1));
  if (plan.count > mbr::kPartitionRecords)
    return report_.refuse(MakeNoRoom, noPlan + "it needs " + std::to_string(plan.count) + " primary partitions");

  if (!holdStick(hold_, diskNumber_, report_)) return report_.refuseHere(MakePartitionTableFailed);
  publishStep("正在调整U盘分区", 15);
  if (!existing.empty()) {
    MakeError code = readTableToKeep();
    if (code == MakeOk) code = adjustFirstPartition(plan, existing);
    if (code != MakeOk) return code;
  }

  const MakeError code = makeBootPartition(plan, !existing.empty());
  if (code != MakeOk) return code;

  if (plan.kind == LosslessPlanKind::Empty) {
    refresh();
    if (!formatDataPartition(disk_, diskNumber_))
      return report_.failHere(MakeFormatFailed);
  }

  publishStep("写入启动数据", 95);
  if (!disk_.writeBootArea(package_, final_)) return report_.failHere(MakeBootDataFailed);
  // What is on the stick came from the package as checked only if nothing
  // wrote to the package meanwhile.
  if (!package_.unchangedSinceOpen())
    return report_.fail(MakePackageFailed, std::string(kPackageChangedText) + "\n" + platform::lastError(),
                   platform::FailureKind::PackageBad);

  publishStep("完成", 100);
  return MakeOk;
}

MakeError LosslessMake::adjustFirstPartition(LosslessPlan& plan, const std::vector<PartitionEntry>& existing) {
  PartitionEntry& first = plan.records[0];
  const PartitionEntry& present = existing[0];
  const int64_t excess = present.length - first.length;
  if (excess <= kShrinkThreshold) {
    first.startOffset = present.startOffset;
    first.length = present.length;
    return MakeOk;
  }
  const uint64_t achieved = disk_.shrinkPartition(present.partitionNumber, static_cast<uint64_t>(excess),
                                                  static_cast<uint64_t>(excess) - kShrinkSlack);
  if (achieved == 0) return report_.refuseHere(MakeNoRoom);
  first.length = present.length - static_cast<int64_t>(achieved);
  refresh();
  // The partition was cut one cluster shorter than the file system gave up,
  // and the shrunk volume keeps its backup boot sector in the partition's
  // last sector; the final table keeps that end rather than adding the
  // cluster back behind it.
  const PartitionEntry shrunk = disk_.entryByNumber(present.partitionNumber);
  if (shrunk.startOffset == present.startOffset && shrunk.length > 0 && shrunk.length < first.length)
    first.length = shrunk.length;
  const int n = static_cast<int>(existing.size());
  publishPercent(jobStatus().percent + 20 / n - 15 / n);
  publishPercent(jobStatus().percent + 20 / n);
  return MakeOk;
}

MakeError LosslessMake::makeBootPartition(LosslessPlan& plan, bool keepTable) {
  // The boot partition goes first, as a plain FAT32 partition: it must get a
  // volume the system mounts for the format, the marker and 7-Zip, which a hidden type
  // (a replaced boot partition keeps 0x1B) or a later slot would not. The
  // user's partitions stay listed behind it.
  std::vector<WantedPartition> records;
  for (int i = 0; i < plan.count; ++i) records.push_back(keptPartition(plan.records[static_cast<size_t>(i)]));
  final_ = losslessLayout(std::move(records), plan.boot);

  // Only a stick without partitions is re-initialised; on any other the new
  // table replaces the old one in a single write of sector 0.
  const bool wipe = !keepTable;
  if (keepTable) {
    const MakeError code = journalTable();
    if (code != MakeOk) return code;
    tableReplaced_ = true;
  }
  const MakeError code =
      makeUefiPartition(disk_, diskNumber_, uefiPhaseLayout(final_, true), wipe, iso_.path(), 40, 45, report_);
  if (code != MakeOk) return code;
  publishPercent(65);

  if (!disk_.writeLayout(final_, wipe)) return report_.failHere(MakePartitionTableFailed);
  // Until the journal is gone a next start would take the final table back.
  if (journalWritten_ && !journal::clear(diskNumber_)) return report_.failHere(MakePartitionTableFailed);
  journalWritten_ = false;
  tableReplaced_ = false;
  refresh();
  return MakeOk;
}

}  // namespace

void runLosslessMake(int diskNumber, const std::string& archivePath, const std::string& packageName) {
  // The package is opened once for the whole job; the log's line is read
  // from the same reader.
  auto package = std::make_unique<PackageReader>();
  const bool opened = package->open(archivePath, packageName);
  const std::string openError = opened ? std::string() : platform::lastError();
  runJob("make", "lossless make\n" + stickLogLine(diskNumber) + "\n" + packageLogLine(packageName, *package, openError),
         [&](JobReport& report) {
           // Disk and package are released before the job counts as ended.
           LosslessMake(diskNumber, *package, openError, report).run();
           package.reset();
         });
}
