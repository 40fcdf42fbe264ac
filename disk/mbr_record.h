#pragma once
// Sector 0 of a disk: the MBR with its four partition records, and the fields
// our boot record keeps in front of them. Everything that reads or writes one
// of these fields goes through the names here (the boot code repeats the boot
// record's offsets in disk/bootcode/layout.inc).
#include <cstddef>
#include <cstdint>

#include "formats/mbr_format.h"

namespace mbr {

constexpr size_t kBootCodeBytes = 440;   // 0..439: boot code and our fields, from the template
constexpr size_t kTail = 440;            // 440..509: signature, two bytes, the partition records
constexpr size_t kTailBytes = 70;

// The geometry CHS fields are computed for, as the boot record declares it.
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectorsPerTrack = 63;
constexpr uint32_t kCylinderLimit = 1024;

// Our boot record: a parameter block behind the short jump, and its own
// fields right before the disk signature.
namespace boot {
constexpr size_t kJump = 0;               // 0xEB 0x5E
constexpr size_t kSectorsPerTrack = 24;   // uint16, 63
constexpr size_t kHeads = 26;             // uint16, 255
constexpr size_t kDrive = 36;             // uint8, 0x80
constexpr size_t kFlags = 429;            // uint8, 0x3F; its top bit is cleared when written
constexpr uint8_t kFlagsWrittenMask = 0x7F;
constexpr size_t kCopyIndex = 430;        // uint16: copy u lies at absolute sector u
constexpr size_t kGeometrySectors = 432;  // uint8, 63
constexpr size_t kGeometryHeads = 433;    // uint8, 255
constexpr size_t kBaseSector = 434;       // uint16: the loader begins at base + 1
constexpr size_t kMagic = 436;            // "FBBF"
constexpr char kMagicText[4] = {'F', 'B', 'B', 'F'};
}  // namespace boot

}  // namespace mbr
