/*
 * Decodes an NTFS boot sector into sizes in bytes and positions in clusters, and extracts the
 * volume flags from a raw file record. The two functions share no state, but volumeFlags needs the
 * sector size, which parseBootSector can supply. Both reset their output before checking the
 * input.
 */
#include "formats/ntfs_volume.h"

#include <cstring>
#include <vector>

#include "formats/le_bytes.h"

namespace ntfs {

namespace {

constexpr uint32_t kVolumeInformation = 0x70;
constexpr uint32_t kEndOfAttributes = 0xFFFFFFFF;

bool powerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

bool parseBootSector(const uint8_t* s, BootFields& out) {
  out = BootFields();
  if (std::memcmp(s + 3, "NTFS    ", 8) != 0) return false;
  const uint32_t bps = le::get16(s + 0x0B);
  const uint32_t spc = s[0x0D];
  if (bps < 256 || bps > 4096 || !powerOfTwo(bps) || spc == 0) return false;
  // Clusters larger than 128 sectors are written as a negative shift.
  const uint64_t cluster = spc <= 0x80 ? uint64_t{bps} * spc : uint64_t{1} << (256 - spc);
  if (!powerOfTwo(cluster) || cluster > (uint64_t{1} << 21)) return false;
  // A positive value counts clusters, a negative one is a power of two in bytes: 0xF6 is -10, so
  // 1024 bytes. Zero or anything below -30 becomes 0, which the range check refuses.
  const int8_t perRecord = static_cast<int8_t>(s[0x40]);
  const uint64_t record = perRecord > 0 ? cluster * static_cast<uint64_t>(perRecord)
                                         : (perRecord < 0 && perRecord > -31 ? uint64_t{1} << -perRecord : 0);
  if (record < bps || record > 65536 || !powerOfTwo(record)) return false;
  out.bytesPerSector = bps;
  out.bytesPerCluster = static_cast<uint32_t>(cluster);
  out.totalSectors = le::get64(s + 0x28);
  out.mftCluster = le::get64(s + 0x30);
  out.mftMirrorCluster = le::get64(s + 0x38);
  out.bytesPerFileRecord = static_cast<uint32_t>(record);
  return out.totalSectors != 0;
}

bool volumeFlags(const uint8_t* raw, size_t size, uint32_t bytesPerSector, uint16_t& flags) {
  flags = 0;
  if (size < 48 || bytesPerSector < 256 || size % bytesPerSector || std::memcmp(raw, "FILE", 4) != 0)
    return false;
  std::vector<uint8_t> rec(raw, raw + size);
  // The update sequence: the last two bytes of every sector stand in the
  // array; each must hold the sequence number.
  const uint16_t usaOffset = le::get16(&rec[4]);
  // The count includes the sequence number itself, so a 1024-byte record with 512-byte sectors has
  // 3.
  const uint16_t usaCount = le::get16(&rec[6]);
  if (usaCount != size / bytesPerSector + 1 || usaOffset + 2u * usaCount > size) return false;
  const uint16_t usn = le::get16(&rec[usaOffset]);
  for (uint16_t i = 1; i < usaCount; ++i) {
    // For 512-byte sectors these are bytes 510, 1022 and so on. The real bytes must be back before
    // the attribute walk, since an attribute may lie across them.
    uint8_t* tail = &rec[i * bytesPerSector - 2];
    if (le::get16(tail) != usn) return false;
    std::memcpy(tail, &rec[usaOffset + 2u * i], 2);
  }
  size_t at = le::get16(&rec[0x14]);
  while (at + 16 <= size) {
    const uint32_t type = le::get32(&rec[at]);
    if (type == kEndOfAttributes) break;
    const uint32_t length = le::get32(&rec[at + 4]);
    // The minimum length also guarantees that the walk advances.
    if (length < 16 || at + length > size) return false;
    if (type == kVolumeInformation) {
      if (rec[at + 8] != 0) return false;  // always resident
      const uint32_t valueLength = le::get32(&rec[at + 0x10]);
      const uint16_t valueOffset = le::get16(&rec[at + 0x14]);
      // The flags are two bytes at offset 10 of the value, hence at least 12.
      if (valueLength < 12 || valueOffset + valueLength > length) return false;
      flags = le::get16(&rec[at + valueOffset + 10]);
      return true;
    }
    at += length;
  }
  return false;
}

}  // namespace ntfs
