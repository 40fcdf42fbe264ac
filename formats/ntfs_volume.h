#pragma once
// The few NTFS structures the engine reads itself to judge whether a volume
// is whole: the boot sector (and its backup at the volume's end) and the
// $Volume file record's volume-information flags. No I/O: the caller hands
// the bytes in.
#include <cstddef>
#include <cstdint>

namespace ntfs {

struct BootFields {
  uint32_t bytesPerSector = 0;
  uint32_t bytesPerCluster = 0;
  uint64_t totalSectors = 0;     // the volume's sectors, the backup boot sector not counted
  uint64_t mftCluster = 0;
  uint64_t mftMirrorCluster = 0;
  uint32_t bytesPerFileRecord = 0;
};

// The fields of an NTFS boot sector ("NTFS    " at byte 3, sane sizes);
// false when SECTOR (512 bytes at least) is no NTFS boot sector.
bool parseBootSector(const uint8_t* sector, BootFields& out);

// The file record number of $Volume in the MFT.
constexpr uint64_t kVolumeFileRecord = 3;
// VOLUME_INFORMATION's "dirty" flag: the volume was not closed cleanly, or
// a check was asked for.
constexpr uint16_t kVolumeDirty = 0x0001;

// The volume-information flags of the $Volume file record RECORD (SIZE bytes,
// as read from the disk; the update sequence is applied to a copy). False
// when the record is damaged or holds no volume information.
bool volumeFlags(const uint8_t* record, size_t size, uint32_t bytesPerSector, uint16_t& flags);

}  // namespace ntfs
