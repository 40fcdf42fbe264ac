/*
 * Reads the volume's structures straight from the disk, at byte offsets from the partition's
 * start, and stops at the first test that fails with the reason in why. The boot sector is parsed
 * first because its figures locate everything later: the backup, the file table and its mirror. On
 * success why is left untouched.
 */
#include "disk/ntfs_check.h"

#include <cstring>
#include <vector>

#include "formats/ntfs_volume.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

// The file records $MFTMirr copies: $MFT, $MFTMirr, $LogFile, $Volume.
constexpr uint64_t kMirroredRecords = 4;

// The size of out decides how much is read, and a short read counts as a failure.
bool readAt(platform::DiskHandle& disk, uint64_t offset, std::vector<uint8_t>& out) {
  uint32_t got = 0;
  return disk.seek(static_cast<int64_t>(offset), platform::SeekFrom::Begin) &&
         disk.read(out.data(), static_cast<uint32_t>(out.size()), &got) && got == out.size();
}

}  // namespace

bool ntfsVolumeWhole(int diskNumber, uint64_t start, uint64_t length, std::string& why) {
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  std::vector<uint8_t> boot(512);
  if (!disk.isOpen() || !readAt(disk, start, boot)) {
    why = "无法读取 NTFS 卷的引导扇区（" + platform::lastError() + "）";
    return false;
  }
  ntfs::BootFields f;
  if (!ntfs::parseBootSector(boot.data(), f)) {
    why = "NTFS 卷的引导扇区已损坏";
    return false;
  }
  // The backup sits right behind the sectors the volume counts. With 204799 sectors of 512 bytes
  // it starts at 104857088, so the partition needs at least 104857600 bytes.
  const uint64_t backupAt = f.totalSectors * f.bytesPerSector;
  if (backupAt + f.bytesPerSector > length) {
    why = "NTFS 卷比它所在的分区大";
    return false;
  }
  std::vector<uint8_t> primary(f.bytesPerSector), backup(f.bytesPerSector);
  if (!readAt(disk, start, primary) || !readAt(disk, start + backupAt, backup)) {
    why = "无法读取 NTFS 卷的备份引导扇区（" + platform::lastError() + "）";
    return false;
  }
  // A volume resized by ntfsresize has no backup at its new end, and is
  // whole; a backup that is there must be the boot sector's copy.
  ntfs::BootFields backupFields;
  // Differing bytes count only if the last sector parses as a boot sector; otherwise the volume
  // passes without a backup.
  if (ntfs::parseBootSector(backup.data(), backupFields) && primary != backup) {
    why = "NTFS 卷的备份引导扇区与引导扇区不一致";
    return false;
  }
  const uint64_t records = kMirroredRecords * f.bytesPerFileRecord;
  const uint64_t mftAt = f.mftCluster * f.bytesPerCluster;
  const uint64_t mirrorAt = f.mftMirrorCluster * f.bytesPerCluster;
  // Both copies must end before the backup sector. With 1024-byte records each copy takes 4096
  // bytes.
  if (mftAt + records > backupAt || mirrorAt + records > backupAt) {
    why = "NTFS 卷的主文件表不在卷内";
    return false;
  }
  std::vector<uint8_t> mft(records), mirror(records);
  if (!readAt(disk, start + mftAt, mft) || !readAt(disk, start + mirrorAt, mirror)) {
    why = "无法读取 NTFS 卷的主文件表（" + platform::lastError() + "）";
    return false;
  }
  if (mft != mirror) {
    why = "NTFS 卷的主文件表与其镜像不一致";
    return false;
  }
  uint16_t flags = 0;
  // $Volume is the fourth of the records read, so with 1024-byte records it starts at byte 3072 of
  // the buffer.
  if (!ntfs::volumeFlags(mft.data() + ntfs::kVolumeFileRecord * f.bytesPerFileRecord, f.bytesPerFileRecord,
                         f.bytesPerSector, flags)) {
    why = "NTFS 卷的卷信息已损坏";
    return false;
  }
  if (flags & ntfs::kVolumeDirty) {
    why = "NTFS 卷被标记为需要检查（上次未正常卸载或写入被中断）";
    return false;
  }
  return true;
}
