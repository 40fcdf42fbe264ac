#pragma once
// Steps the make procedures share: the waits after a table write, the marker
// file on the UEFI partition, the temporary ISO, the data partition's format,
// the data partition's table record and the UEFI partition's whole phase.
#include <cstdint>
#include <string>

#include "disk/layout_plan.h"
#include "maker/job_report.h"

class DiskDrive;
namespace platform {
class PartitionFiles;
class StickHold;
}

constexpr unsigned kRetryMs = 500;              // between looks for a partition
constexpr int kPartitionRetries = 21;
// The partition a make or reset leaves the user's data volume on.
constexpr int kDataPartitionNumber = 1;
constexpr char kIsoMemberName[] = "ravu.iso";
constexpr char kMarkerFileName[] = "UPverify.txt";
// What UEFI firmware starts from the boot partition.
constexpr char kUefiBootProgram[] = "efi\\boot\\bootx64.efi";
// "Do not delete this file!", the marker's whole content (no BOM, no line end).
constexpr char kMarkerText[] = "请勿删除此文件！";
// "The stick is in use, nothing was written: ", followed by the reason.
constexpr char kStickInUseText[] = "U盘正在被使用，未写入任何数据：";
// The same for a stick that could not be held for another reason.
constexpr char kStickUntouchedText[] = "未写入任何数据：";

// Probes again every 500 ms, at most 21 times, until partition n has the
// length asked for; goes on regardless afterwards.
void waitForPartitionLength(DiskDrive& disk, int diskNumber, int partitionNumber, int64_t length);
// Writes the marker onto the boot partition. True when it was written.
bool writeMarkerFile(platform::PartitionFiles& boot);
// Unpacks the ISO's boot files onto the boot partition (partition 1 of
// `disk`, open as `boot`) and makes sure they are there: true only when 7-Zip
// succeeded, the partition took all of it, and the UEFI boot program can be
// found on it.
bool unpackBootFiles(DiskDrive& disk, platform::PartitionFiles& boot, const std::string& isoPath);
// Opens the files of partition 1, which a make's boot phase has just
// formatted: false, with lastError() saying why, when it cannot be reached.
bool openBootPartition(int diskNumber, platform::PartitionFiles& boot);

// Whether every file of the ISO that the unpack takes is found on the boot
// partition (partition 1) under the name the ISO gives it, read from its
// sectors; false with platform::lastError() naming the first that is not.
bool bootNamesAsListed(DiskDrive& disk, const std::string& isoPath);
// Formats partition 1 NTFS: true only when the format tool ended with
// success (else lastError() gives its status and words, of kind ToolFailed).
bool formatDataPartition(DiskDrive& disk, int diskNumber);
// "disk N (B bytes)", how a reason names the stick.
std::string diskText(int diskNumber, uint64_t diskSize);

// Holds the stick for the rest of the job, before its first write, and marks
// the job's report as one that may have written it. When the stick is another job's,
// in use elsewhere or cannot be freed of what others mounted, the layer's
// last error says why and false comes back: the job fails with the stick as
// it was.
bool holdStick(platform::StickHold& hold, int diskNumber, JobReport& report);

// The UEFI boot partition's phase of a make: writes the table `phase`
// (uefiPhaseLayout: the boot partition as partition 1), waits for it, formats it
// FAT32, writes the marker and unpacks the boot files of the ISO (the job's
// copy, checked before the first write) onto it. The step texts go out at formatPercent and filesPercent.
// MakeOk, or the result code of the step that failed, in the report.
MakeError makeUefiPartition(DiskDrive& disk, int diskNumber, const LayoutPlan& phase, bool wipe,
                            const std::string& isoPath, int formatPercent, int filesPercent, JobReport& report);
