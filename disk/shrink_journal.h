#pragma once
// The NTFS shrink's undo journal. ntfsresize changes a volume's metadata in
// many writes (the boot sectors, MFT records and their mirror, the cluster
// bitmap, the log file) that a stick pulled or a host crashing half-way can
// leave partly on the stick, in any order since the last flush: a volume
// that no longer mounts. Before the shrink runs, the old contents of every
// range it will change are kept on the stick, in the free tail of the volume
// that the shrink gives up; once the shrink and its flush have ended the
// journal is cleared. A journal found on the next start means the shrink
// did not end: the old contents go back and the volume is whole at its old
// size again. The header is armed only just before the shrink's first write:
// a journal found unarmed belongs to a make that died before the shrink
// began, and the volume (which the user may have written to since) is left
// as it is.
//
// Header: one 512-byte sector at LBA 2046, beside the make journal, in the
// gap before the first partition. Undo area: a list of the ranges (sectors of
// 16-byte records after an 8-byte count), then the old bytes of each range in
// turn. Layout in docs/lossless.md.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace shrinkjournal {

constexpr uint64_t kSector = 2046;
constexpr uint16_t kVersion = 2;
constexpr char kMagicText[8] = {'V', 'S', 'T', 'S', 'H', 'R', 'N', 'K'};
// What the undo area may hold at most; a shrink that would change more is refused.
constexpr uint64_t kMaxAreaBytes = 256ull << 20;

// Byte offsets in the header sector; integers little-endian.
constexpr size_t kMagic = 0;         // 8 bytes, kMagicText
constexpr size_t kVersionField = 8;  // uint16
constexpr size_t kCrc = 12;          // uint32, CRC-32 of the sector with this field zero
constexpr size_t kDiskSize = 16;     // uint64, bytes
constexpr size_t kWriter = 24;       // uint32, process id of the make that wrote it
constexpr size_t kRangeCount = 28;   // uint32
constexpr size_t kAreaOffset = 32;   // uint64, bytes from the disk's start
constexpr size_t kAreaLength = 40;   // uint64, bytes
constexpr size_t kAreaCrc = 48;      // uint32, CRC-32 of the undo area
constexpr size_t kArmed = 52;        // uint8, 1 once the shrink may have written

struct Range {
  uint64_t offset = 0;  // bytes from the disk's start, whole sectors
  uint64_t length = 0;
};

struct Header {
  uint64_t diskSize = 0;
  uint32_t writer = 0;
  uint32_t rangeCount = 0;
  uint64_t areaOffset = 0;
  uint64_t areaLength = 0;
  uint32_t areaCrc = 0;
  bool armed = false;
};

// Pure encoding of the header sector; decode is false for anything but an
// intact header.
void encode(const Header& header, uint8_t* sector);
bool decode(const uint8_t* sector, Header& out);
// Bytes of the undo area for these ranges: the list, then their contents.
uint64_t areaBytes(const std::vector<Range>& ranges);

// Keeps the present contents of ranges in an undo area placed in
// [roomStart, roomEnd) (which no range may touch), flushed, then the header,
// unarmed, flushed. False (lastError says why)
// before anything is written when the room is too small.
bool save(int diskNumber, uint64_t diskSize, uint32_t writer, const std::vector<Range>& ranges,
          uint64_t roomStart, uint64_t roomEnd);
// found is true only for an intact header, which then is in out.
bool read(int diskNumber, Header& out, bool& found);
bool clear(int diskNumber);
// The saved header armed, flushed: from now on the shrink may write.
bool arm(int diskNumber);

enum class Undo {
  RolledBack,    // the kept contents are back, flushed, and the header cleared
  NeverStarted,  // an unarmed journal: the volume left as it is, the header cleared
  Refused,       // a damaged undo area, or ranges outside the volume: nothing written
  Failed,        // a read or write failed
};
// Puts an interrupted shrink of the volume in [volumeStart, volumeEnd) back:
// every range and the undo area must lie inside it. lastError says why for
// Refused and Failed.
Undo rollBack(int diskNumber, const Header& header, uint64_t volumeStart, uint64_t volumeEnd);

}  // namespace shrinkjournal
