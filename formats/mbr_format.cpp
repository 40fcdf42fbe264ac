/*
 * Converts partition records between their 16 bytes on disk and the numbers of Record, and packs
 * sector numbers into CHS fields. Both CHS forms go through putChs and differ only in how they
 * treat a cylinder past the limit. writeRecord derives its CHS fields with tableChs, while
 * readRecord leaves them unread and relies on the LBA fields.
 */
#include "formats/mbr_format.h"

#include <cstring>

#include "formats/le_bytes.h"

namespace mbr {

namespace {

void putChs(uint64_t cylinder, uint32_t head, uint32_t sector, uint8_t* out) {
  out[0] = static_cast<uint8_t>(head);
  // Cylinder 1023 with sector 63 gives 63 | (3 << 6) = 0xFF.
  out[1] = static_cast<uint8_t>(sector | ((cylinder >> 8) << 6));
  out[2] = static_cast<uint8_t>(cylinder & 0xFF);
}

}  // namespace

void bootCopyChs(uint32_t lba, uint8_t* out) {
  // Sector 16450560 is cylinder 1024, which wraps to 0 and yields 0/0/1.
  putChs((lba / kSectorsPerCylinder) % kCylinderLimit, (lba % kSectorsPerCylinder) / kSectorsPerTrack,
         lba % kSectorsPerTrack + 1, out);
}

void tableChs(uint64_t lba, uint8_t* out) {
  const uint64_t cylinder = lba / kSectorsPerCylinder;
  if (cylinder >= kCylinderLimit) {
    putChs(kCylinderLimit - 1, kHeads - 1, kSectorsPerTrack, out);
    return;
  }
  putChs(cylinder, static_cast<uint32_t>((lba % kSectorsPerCylinder) / kSectorsPerTrack),
         static_cast<uint32_t>(lba % kSectorsPerTrack + 1), out);
}

bool hasBootSignature(const uint8_t* sector) {
  return sector[kBootSignature] == kBootSignature0 && sector[kBootSignature + 1] == kBootSignature1;
}

void putBootSignature(uint8_t* sector) {
  sector[kBootSignature] = kBootSignature0;
  sector[kBootSignature + 1] = kBootSignature1;
}

Record readRecord(const uint8_t* sector, int index) {
  const uint8_t* p = sector + recordOffset(index);
  Record r;
  r.bootIndicator = p[record::kBootIndicator];
  r.type = p[record::kType];
  r.startLba = le::get32(p + record::kStartLba);
  r.sectorCount = le::get32(p + record::kSectorCount);
  return r;
}

void writeRecord(uint8_t* sector, int index, const Record& r, uint64_t absoluteStart) {
  uint8_t* p = sector + recordOffset(index);
  // Clearing first lets an empty record return with nothing of the old one left.
  std::memset(p, 0, kRecordBytes);
  if (r.type == kTypeEmpty) return;
  p[record::kBootIndicator] = r.bootIndicator;
  p[record::kType] = r.type;
  tableChs(absoluteStart, p + record::kChsStart);
  // The end is inclusive: 2048 sectors from 2048 end at 4095. A zero count would wrap in the
  // subtraction, so it uses the start.
  tableChs(absoluteStart + (r.sectorCount ? r.sectorCount - 1 : 0), p + record::kChsEnd);
  le::put32(p + record::kStartLba, r.startLba);
  le::put32(p + record::kSectorCount, r.sectorCount);
}

}  // namespace mbr
