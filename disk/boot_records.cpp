/*
 * Turns the boot image into ready-to-write sectors in a caller's buffer; no disk is touched here.
 * One function stamps a single record repeatedly, altering it between copies, while the other
 * packs the loader and then fills in its header words.
 */
#include "disk/boot_records.h"

#include <cstring>

#include "formats/le_bytes.h"
#include "formats/sector_packing.h"

namespace bootrecords {

namespace {

// Copy u of the boot record describes each partition relative to its own
// sector u: from copy u - 1, every used record starts one sector earlier.
void shiftRecordsByOne(uint8_t* sector) {
  for (int i = 0; i < mbr::kPartitionRecords; ++i) {
    uint8_t* r = sector + mbr::recordOffset(i);
    // An unused record stays as it is; decrementing a start of 0 would wrap to 0xFFFFFFFF.
    if (r[mbr::record::kType] == 0) continue;
    const uint32_t start = le::get32(r + mbr::record::kStartLba) - 1;
    le::put32(r + mbr::record::kStartLba, start);
    mbr::bootCopyChs(start, r + mbr::record::kChsStart);
    // The end is inclusive: start 2047 with 100 sectors ends at 2146.
    mbr::bootCopyChs(start + le::get32(r + mbr::record::kSectorCount) - 1, r + mbr::record::kChsEnd);
  }
}

}  // namespace

void buildRecordCopies(uint8_t* buffer, const uint8_t* mbrTail) {
  uint8_t record[mbr::kSectorBytes] = {};
  std::memcpy(record, bootcode::kBootAreaImage, mbr::kBootCodeBytes);
  mbr::putBootSignature(record);
  le::put16(record + mbr::boot::kBaseSector, static_cast<uint16_t>(bootcode::kBaseSector));
  record[mbr::boot::kFlags] &= mbr::boot::kFlagsWrittenMask;
  std::memcpy(record + mbr::kTail, mbrTail, mbr::kTailBytes);
  for (uint32_t u = 0; u < bootcode::kRecordCopies; ++u) {
    // Shifts add up in the one record: a start of 2048 becomes 2047 in copy 1 and 1985 in copy 63.
    // A used partition starting below sector 63 would wrap.
    if (u > 0) shiftRecordsByOne(record);
    le::put16(record + mbr::boot::kCopyIndex, static_cast<uint16_t>(u));
    std::memcpy(buffer + u * mbr::kSectorBytes, record, mbr::kSectorBytes);
  }
}

void buildLoaderSectors(uint8_t* buffer, uint16_t tableSectors, uint16_t primary,
                        uint32_t extended) {
  // Clears whole sectors; bootcode::kLoaderBytes below is a different constant, the image's own
  // length.
  std::memset(buffer, 0, kLoaderBytes);
  std::memcpy(buffer, bootcode::kBootAreaImage + bootcode::kLoaderOffset, bootcode::kLoaderBytes);
  packing::packSectors(buffer, bootcode::kLoaderSectors, bootcode::kLoaderBytes,
                       bootcode::kLoaderSector);
  le::put16(buffer + bootcode::loader::kSectorCount, bootcode::kLoaderSectors);
  le::put16(buffer + bootcode::loader::kTableInUse, 1);
  le::put16(buffer + bootcode::loader::kTableSectors, tableSectors);
  le::put16(buffer + bootcode::loader::kPrimarySectors, primary);
  le::put32(buffer + bootcode::loader::kExtendedSectors, extended);
}

}  // namespace bootrecords
