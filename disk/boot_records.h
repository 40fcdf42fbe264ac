#pragma once
// The fixed sectors at the start of a made stick, built the one way both the
// boot-area writer and the made-stick check use: the 64 boot record copies and
// the packed loader. docs/boot-area.md describes their layout.
#include <cstdint>

#include "disk/bootcode/boot_area_image.h"
#include "formats/mbr_format.h"

namespace bootrecords {

constexpr uint32_t kRecordBytes = bootcode::kRecordCopies * mbr::kSectorBytes;
constexpr uint32_t kLoaderBytes = bootcode::kLoaderSectors * mbr::kSectorBytes;

// Copies 0..63 into buffer (kRecordBytes); mbrTail is bytes 440..509 of the
// disk's sector 0 (signature and partition records) as copy 0 keeps them.
void buildRecordCopies(uint8_t* buffer, const uint8_t* mbrTail);

// The loader's sectors (kLoaderBytes), its header filled from the package
// header's D, P and E; the table-in-use word says one sector until the file
// table is stored.
void buildLoaderSectors(uint8_t* buffer, uint16_t tableSectors, uint16_t primary,
                        uint32_t extended);

}  // namespace bootrecords
