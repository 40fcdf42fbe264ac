#pragma once
// The lossless make's journal: the stick's own partition table, kept on the
// stick from before the make's first change until its final table is
// written, so that a make that dies half-way (killed, crashed, unplugged) is
// recognised on the next start and the stick gets its table back.
//
// One 512-byte sector in the gap before the first partition (which starts at
// 1 MiB or later on every stick the lossless make changes), outside LBA 1
// where a GPT header would live and outside the boot records, the loader and
// the file table at the disk's start. Layout in docs/lossless.md.
#include <cstddef>
#include <cstdint>

#include "platform/disk_handle.h"

namespace journal {

constexpr uint64_t kSector = 2047;  // the last sector before 1 MiB
constexpr uint16_t kVersion = 1;
constexpr char kMagicText[8] = {'V', 'S', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr int kMaxRecords = 4;  // the primary table; sticks with logical partitions get none

// Byte offsets in the sector; integers little-endian.
constexpr size_t kMagic = 0;          // 8 bytes, kMagicText
constexpr size_t kVersionField = 8;   // uint16
constexpr size_t kRecordCount = 10;   // uint16, 0..kMaxRecords
constexpr size_t kCrc = 12;           // uint32, CRC-32 of the sector with this field zero
constexpr size_t kDiskSize = 16;      // uint64, bytes: the disk's identity, with the signature
constexpr size_t kSignature = 24;     // uint32, MBR disk signature of the saved table
constexpr size_t kWriter = 28;        // uint32, process id of the make that wrote it
constexpr size_t kRecords = 32;       // kMaxRecords records of kRecordBytes
constexpr size_t kRecordBytes = 16;
// Inside one record.
namespace record {
constexpr size_t kType = 0;         // uint8, MBR partition type; 0 = empty slot
constexpr size_t kActive = 1;       // uint8, 1 when marked active
constexpr size_t kStartLba = 4;     // uint32
constexpr size_t kSectorCount = 8;  // uint32
}  // namespace record

struct MakeJournal {
  uint64_t diskSize = 0;
  uint32_t writer = 0;
  platform::DriveLayout table;  // MBR, at most kMaxRecords records, in table order
};

// Pure encoding. encode fails (false) for a table it cannot hold: not MBR,
// more than kMaxRecords records, or figures past 32-bit sectors.
bool encode(const MakeJournal& journal, uint8_t* sector);
// False for anything but a whole, intact journal sector.
bool decode(const uint8_t* sector, MakeJournal& out);

// Disk access: write flushes the sector to the stick before it returns.
bool write(int diskNumber, const MakeJournal& journal);
// found is true only for an intact journal, which then is in out; false with
// found false is a read error.
bool read(int diskNumber, MakeJournal& out, bool& found);
bool clear(int diskNumber);

}  // namespace journal
