// Which physical disks exist, and which of them the window offers as sticks.
#include "disk/usb_device_record.h"

#include "disk/disk_drive.h"
#include "disk/made_stick.h"
#include "disk/ntfs_check.h"
#include "platform/disk_handle.h"
#include "platform/volume.h"

namespace {

// Binary gigabytes: a stick of 16000000000 bytes shows as about 14.9.
constexpr double kBytesPerGb = 1073741824.0;  // 2^30
constexpr uint64_t kLosslessMinStart = 1048576;   // 1 MiB
constexpr uint64_t kLosslessMaxStart = 10485760;  // 10 MiB

// Copies what the drive's last probe learned, so a probe must come first. The letter, label, file
// system and losslessOk are left to the caller.
void identify(const DiskDrive& drive, UsbDeviceRecord& record) {
  record.diskNumber = drive.diskNumber();
  record.sizeGb = static_cast<double>(drive.diskSize()) / kBytesPerGb;
  record.sizeBytes = drive.diskSize();
  record.vendor = drive.model().vendor;
  record.model = drive.model().modelName;
  record.devicePath = drive.model().devicePath;
  record.imagePath = drive.model().imagePath;
  record.serial = drive.model().serial;
  record.imageDevice = drive.model().imageDevice;
  record.imageFile = drive.model().imageFile;
  record.writeProtected = drive.model().writeProtected ? 1 : 0;
  MadeStick made;
  // The && binds before the ?:, so made is 1 only when the read succeeded and its flag is set; a
  // failed read gives 0 and the stick is still listed.
  record.made = readMadeStick(drive.diskNumber(), made) && made.made ? 1 : 0;
}

}  // namespace

// Both ends are allowed: a start at 1048576 or 10485760 passes, one at sector 63 (byte 32256) does
// not. The file system's name must match in case too.
bool losslessPossible(uint64_t firstStart, const std::string& fileSystem) {
  return firstStart >= kLosslessMinStart && firstStart <= kLosslessMaxStart && fileSystem == "NTFS";
}

int presentDriveMask(uint32_t* mask) {
  *mask = 0;
  int count = 0;
  for (int n = 0; n < platform::kMaxPhysicalDrives; ++n) {
    // Asking for write access means a disk that opens only for reading gets no bit. The shift
    // below needs n under 32.
    platform::DiskHandle disk = platform::DiskHandle::open(
        n, platform::DiskAccess::ReadWrite, platform::kOpenWriteThrough | platform::kOpenNoBuffering);
    if (!disk.isOpen()) continue;
    *mask |= 1u << n;
    ++count;
  }
  return count;
}

int listUsbDevices(UsbDeviceRecord* table, int capacity) {
  uint32_t mask = 0;
  presentDriveMask(&mask);
  DiskDrive drive;
  int filled = 0;
  // A full table ends the scan before another disk is probed.
  for (int n = 0; n < platform::kMaxPhysicalDrives && filled < capacity; ++n) {
    if (!(mask & (1u << n))) continue;
    drive.probe(n, true);
    if (drive.busType() != platform::kBusTypeUsb) continue;

    PartitionEntry first = drive.entryByNumber(1);
    UsbDeviceRecord record;
    record.diskNumber = n;
    identify(drive, record);
    // The letter where the system has one for the first partition's volume.
    const std::string mount = first.volumePath.empty() ? std::string() : platform::volumeMountPath(first.volumePath + "\\");
    if (mount.size() >= 2 && mount[1] == ':') {
      // A USB disk that reports its volume as fixed is no stick.
      const std::string root = mount.substr(0, 2) + "\\";
      if (platform::driveType(root) != platform::kDriveRemovable) continue;
      record.letter = mount[0];
      record.label = first.label;
      record.fileSystem = first.fileSystem;
      // A volume a format or resize left half-done is no data to keep.
      std::string damage;
      // The volume itself is checked only when its start and file system already qualify.
      record.losslessOk = losslessPossible(static_cast<uint64_t>(first.startOffset), first.fileSystem) &&
                                  ntfsVolumeWhole(n, static_cast<uint64_t>(first.startOffset),
                                                  static_cast<uint64_t>(first.length), damage)
                              ? 1
                              : 0;
    } else {
      if (drive.diskSize() == 0) continue;  // a card reader without a card
      record.letter = '?';
      record.fileSystem = "RAW";
      record.losslessOk = 0;
    }
    // filled moves only here, so disks skipped above leave no gaps in the table.
    table[filled++] = record;
  }
  return filled;
}

bool describeDisk(int diskNumber, UsbDeviceRecord& out) {
  // Clears what an earlier call left, so that after a failed probe the record holds the number
  // alone.
  out = UsbDeviceRecord();
  out.diskNumber = diskNumber;
  DiskDrive drive;
  if (!drive.probe(diskNumber, true)) return false;
  identify(drive, out);
  return true;
}
