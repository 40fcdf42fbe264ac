/*
 * Checks that a disk may be formatted, then makes it bootable or resets it to one NTFS partition.
 * Both jobs run in the same order: probe the drive, plan the partition from its size, write the
 * table, format, and read the table back to compare it with the plan. A make also reads the
 * archive's shape before planning and writes the boot area after the format. The plan is settled
 * before the table is written, so an unfit archive or a disk that is too small ends the run with
 * the old table in place.
 */
#include "programs/xptool/xptool_stick.h"

#include <cstdio>
#include <memory>

#include "disk/disk_drive.h"
#include "disk/layout_plan.h"
#include "disk/package_reader.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "maker/make_steps.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/system.h"
#include "programs/xptool/xptool_layout.h"

namespace {

std::string disk(int n) { return "(hd" + std::to_string(n) + ")"; }

// Appends the platform's last error, if there is one, to the tool's own words. It suits failures
// of the disk engine or the platform; refusals decided in this code set error directly, where an
// older platform message would mislead. It returns false so that callers can return its result.
bool fail(std::string& error, const std::string& what) {
  const std::string& why = platform::lastError();
  error = why.empty() ? what : what + ": " + why;
  return false;
}

// Opens the archive into `reader` and takes its shape.
bool readArchiveShape(PackageReader& reader, const std::string& path, ArchiveShape& shape,
                      std::string& error) {
  if (!reader.open(path)) return fail(error, "the archive " + path + " cannot be read");
  const package::Header& header = reader.header();
  // Length comes before the magic, so a file that ends inside its directory is reported as
  // unreadable, whatever its first bytes say.
  if (reader.fileSize() < package::directoryEnd(header)) {
    error = "cannot read the archive " + path;
    return false;
  }
  if (!header.magicOk) {
    error = path + " is not an archive of ours (no FBAR header)";
    return false;
  }
  // Both version numbers must match exactly, because the plan is worked out for this one layout.
  if (header.version[0] != package::kVersion[0] || header.version[1] != package::kVersion[1]) {
    error = "the archive " + path + " has format version " + std::to_string(header.version[0]) +
            "." + std::to_string(header.version[1]) + "; this tool lays out version " +
            std::to_string(package::kVersion[0]) + "." + std::to_string(package::kVersion[1]);
    return false;
  }
  if (reader.entryCount() == 0) {
    error = "the archive " + path + " holds no members";
    return false;
  }
  shape.tableSectors = header.directorySectors;
  shape.primarySectors = header.primarySectors;
  shape.extendedSectors = header.extendedSectors;
  // The sizes are appended, so shape has to arrive with an empty list.
  for (const PackageEntry& e : reader.entries()) shape.memberSizes.push_back(e.size);
  return true;
}

// The stick's table: the one partition, and the boot area in front of it
// where the plan puts the members.
LayoutPlan onlyPartition(const StickPlan& plan, uint8_t type, const char* fileSystem) {
  WantedPartition p;
  p.slot = 1;
  p.type = type;
  p.start = plan.partitionStart;
  p.length = plan.partitionLength;
  p.fileSystem = fileSystem;
  LayoutPlan layout;
  layout.table = {p};
  // After planReset both values are zero: a reset has no boot area.
  layout.bootAreaStart = plan.membersStart;
  layout.bootAreaRoom = plan.room;
  return layout;
}

// Reads the table back: partition 1 where the plan put it, holding fileSystem.
bool checkResult(DiskDrive& drive, int n, const StickPlan& plan, const std::string& fileSystem,
                 std::string& error) {
  drive.probe(n, true);
  const PartitionEntry e = drive.entryByNumber(1);
  // Start and length must match the plan to the byte, and a second partition is a failure too.
  if (drive.partitionCount() != 1 || static_cast<uint64_t>(e.startOffset) != plan.partitionStart ||
      static_cast<uint64_t>(e.length) != plan.partitionLength) {
    error = disk(n) + " does not hold the partition just written";
    return false;
  }
  if (e.fileSystem != fileSystem) {
    error = "partition 1 of " + disk(n) + " holds no " + fileSystem + " file system after the format";
    return false;
  }
  return true;
}

// A fresh table with the one partition; the drive is probed again afterwards.
bool writeOnlyPartition(DiskDrive& drive, int n, const LayoutPlan& layout, std::string& error) {
  if (!drive.writeLayout(layout, true))
    return fail(error, "writing the partition table of " + disk(n) + " failed");
  // The formats that follow address partition 1, so the drive has to be probed after the new table
  // has been waited for, not before.
  drive.waitForWrittenLayout();
  drive.probe(n, true);
  return true;
}

std::string mib(uint64_t bytes) { return std::to_string(bytes / 1048576) + " MiB"; }

}  // namespace

// Refuses by number first, so disk 0 is not even opened here. Other disks are opened for reading
// only, and must be on the USB bus and report removable media: a USB hard disk that reports fixed
// media is turned away.
bool checkTargetDisk(int n, std::string& error) {
  if (n == 0) {
    error = disk(n) + " is the system's first disk; it is never formatted";
    return false;
  }
  platform::DiskHandle handle = platform::DiskHandle::open(n, platform::DiskAccess::Read);
  platform::DeviceDescriptor descriptor;
  if (!handle.isOpen() || !handle.queryDescriptor(descriptor))
    return fail(error, "cannot open " + disk(n));
  if (descriptor.busType != platform::kBusTypeUsb || !descriptor.removableMedia) {
    error = disk(n) + " is not a removable USB drive; only sticks are formatted";
    return false;
  }
  return true;
}

bool makeStick(const XpToolRequest& request, std::string& summary, std::string& error) {
  const int n = request.diskNumber;
  ArchiveShape shape;
  PackageReader archive;
  // The reader stays in this scope because writeBootArea needs it again after the format.
  if (!readArchiveShape(archive, request.archivePath, shape, error)) return false;

  DiskDrive drive;
  // A size of zero counts as unreadable, since no plan could be made from it.
  if (!drive.probe(n, true) || drive.diskSize() == 0) return fail(error, "cannot read " + disk(n));
  StickPlan plan;
  if (!planMake(drive.diskSize(), shape, request.reserveBytes, plan, error)) {
    error = disk(n) + ": " + error;
    return false;
  }

  // One layout serves both the table and the boot area, so the members go into exactly the room
  // left in front of the partition. With -e 550m and a smaller archive the partition starts at
  // 576716800 bytes, and the summary says 550 MiB.
  const LayoutPlan layout = onlyPartition(plan, mbr::kTypeFat32, "FAT32");
  if (!writeOnlyPartition(drive, n, layout, error)) return false;
  if (!drive.formatPartitionFat32(1, true))
    return fail(error, "formatting partition 1 of " + disk(n) + " FAT32 failed");
  if (!drive.writeBootArea(archive, layout))
    return fail(error, "writing the boot area of " + disk(n) + " failed");
  if (!checkResult(drive, n, plan, "FAT32", error)) return false;

  summary = disk(n) + ": boot area with " + std::to_string(shape.memberSizes.size()) +
            " members in the first " + mib(plan.partitionStart) + ", FAT32 partition of " +
            mib(plan.partitionLength) + " behind it";
  return true;
}

bool resetStick(const XpToolRequest& request, std::string& error) {
  const int n = request.diskNumber;
  DiskDrive drive;
  if (!drive.probe(n, true) || drive.diskSize() == 0) return fail(error, "cannot read " + disk(n));
  StickPlan plan;
  // The partition gets everything but the first MiB: a stick of 8589934592 bytes yields one of
  // 8588886016.
  if (!planReset(drive.diskSize(), plan, error)) {
    error = disk(n) + ": " + error;
    return false;
  }
  if (!writeOnlyPartition(drive, n, onlyPartition(plan, mbr::kTypeNtfs, "NTFS"), error)) return false;

  if (!drive.formatPartition(1, false))
    return fail(error, "the NTFS format of partition 1 of " + disk(n) + " failed");
  return checkResult(drive, n, plan, "NTFS", error);
}
