// The NTFS shrink's undo journal: its header sector, its undo area, and the
// roll back of a shrink that did not end.
#include "disk/shrink_journal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/crc32.h"
#include "formats/le_bytes.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace shrinkjournal {

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kListHead = 8;  // uint64 range count
// One record of the list: the range's offset, then its length, each a uint64.
constexpr uint64_t kRecordBytes = 16;

uint64_t roundUp(uint64_t v) { return (v + kSectorBytes - 1) / kSectorBytes * kSectorBytes; }
// The list takes whole sectors, so the saved bytes after it start on a sector boundary: 31 ranges
// need 8 + 496 = 504 bytes, one sector; 32 need 520, two sectors.
uint64_t listBytes(size_t ranges) { return roundUp(kListHead + ranges * kRecordBytes); }

// The checksum is taken with its own field as zero, so writing and checking compute the same
// value. Working on a copy leaves the caller's sector unchanged.
uint32_t sectorCrc(const uint8_t* sector) {
  uint8_t copy[kSectorBytes];
  std::memcpy(copy, sector, sizeof copy);
  le::put32(copy + kCrc, 0);
  return crc::crc32(copy, sizeof copy);
}

platform::DiskHandle openForWriting(int diskNumber) {
  return platform::DiskHandle::open(diskNumber, platform::DiskAccess::ReadWrite, platform::kOpenWriteThrough);
}

// Whole sectors at a byte offset, in transfers of at most sectorio's size.
bool transfer(platform::DiskHandle& disk, bool write, uint64_t offset, uint8_t* data, uint64_t bytes,
              const char* what) {
  // Offset and bytes must be multiples of 512, since both are divided down to sectors. 5 MiB moves
  // as 8192 sectors, then 2048.
  for (uint64_t done = 0; done < bytes;) {
    const uint64_t n = std::min<uint64_t>(bytes - done, uint64_t{sectorio::kTransferSectors} * kSectorBytes);
    const uint64_t sector = (offset + done) / kSectorBytes;
    const uint32_t count = static_cast<uint32_t>(n / kSectorBytes);
    const bool ok = write ? sectorio::writeSectors(disk, sector, data + done, count, what)
                          : sectorio::readSectors(disk, sector, data + done, count, what);
    if (!ok) return false;
    done += n;
  }
  return true;
}

// Both ranges are half-open, so one that ends exactly where the other starts does not overlap it.
bool overlaps(const Range& r, uint64_t start, uint64_t end) { return r.offset < end && start < r.offset + r.length; }

// [offset, offset + length) inside [start, end), without overflow.
bool inside(uint64_t offset, uint64_t length, uint64_t start, uint64_t end) {
  return offset >= start && offset <= end && length <= end - offset;
}

// The flush belongs to the write: callers take true to mean the header has been pushed out to the
// disk, and go on to the next step on that basis.
bool writeHeader(platform::DiskHandle& disk, const Header& h) {
  SectorBuffer sector(kSectorBytes);
  encode(h, sector.data());
  return sectorio::writeSectors(disk, kSector, sector.data(), 1, "the shrink journal") && disk.flush();
}

}  // namespace

// The sector is zeroed first so that unused bytes are the same each time, and the checksum is
// stored last because it covers all the other fields.
void encode(const Header& h, uint8_t* sector) {
  std::memset(sector, 0, kSectorBytes);
  std::memcpy(sector + kMagic, kMagicText, sizeof kMagicText);
  le::put16(sector + kVersionField, kVersion);
  le::put64(sector + kDiskSize, h.diskSize);
  le::put32(sector + kWriter, h.writer);
  le::put32(sector + kRangeCount, h.rangeCount);
  le::put64(sector + kAreaOffset, h.areaOffset);
  le::put64(sector + kAreaLength, h.areaLength);
  le::put32(sector + kAreaCrc, h.areaCrc);
  sector[kArmed] = h.armed ? 1 : 0;
  le::put32(sector + kCrc, sectorCrc(sector));
}

// False means there is no usable journal here; out may be filled even then, so it counts only on
// true. The closing bounds keep the area small enough to load and make sure the range list fits
// inside it, which rollBack() relies on when it reads the records.
bool decode(const uint8_t* sector, Header& out) {
  if (std::memcmp(sector + kMagic, kMagicText, sizeof kMagicText) != 0) return false;
  if (le::get16(sector + kVersionField) != kVersion) return false;
  if (le::get32(sector + kCrc) != sectorCrc(sector)) return false;
  out.diskSize = le::get64(sector + kDiskSize);
  out.writer = le::get32(sector + kWriter);
  out.rangeCount = le::get32(sector + kRangeCount);
  out.areaOffset = le::get64(sector + kAreaOffset);
  out.areaLength = le::get64(sector + kAreaLength);
  out.areaCrc = le::get32(sector + kAreaCrc);
  out.armed = sector[kArmed] != 0;
  return out.areaLength <= kMaxAreaBytes && out.areaOffset % kSectorBytes == 0 &&
         out.areaLength % kSectorBytes == 0 && listBytes(out.rangeCount) <= out.areaLength;
}

// Size of the undo area: the list, then each range's old bytes in whole sectors. Ranges of 4096
// and 1024 bytes need 512 + 4096 + 1024 = 5632.
uint64_t areaBytes(const std::vector<Range>& ranges) {
  uint64_t bytes = listBytes(ranges.size());
  for (const Range& r : ranges) bytes += roundUp(r.length);
  return bytes;
}

// Keeps the old contents of the ranges in [roomStart, roomEnd) and then writes the header that
// points to them. It must run before the shrink changes anything, since it reads the ranges from
// the disk as they are now. arm() is a separate step afterwards.
bool save(int diskNumber, uint64_t diskSize, uint32_t writer, const std::vector<Range>& ranges,
          uint64_t roomStart, uint64_t roomEnd) {
  const std::string where = "shrink safeguard on disk " + std::to_string(diskNumber);
  const uint64_t bytes = areaBytes(ranges);
  // Rounded up because decode() accepts only an area that starts on a sector boundary.
  roomStart = roundUp(roomStart);
  if (bytes > kMaxAreaBytes || roomStart + bytes > roomEnd) {
    platform::setLastError(where + ": the shrink changes " + std::to_string(bytes) +
                           " bytes, more than the room to keep them");
    return false;
  }
  // A range that met the undo area would be overwritten by the saving itself, and rolling back
  // would then write over the area it reads from.
  for (const Range& r : ranges)
    if (r.offset % kSectorBytes || overlaps(r, roomStart, roomStart + bytes)) {
      platform::setLastError(where + ": the shrink changes the room its old contents would be kept in");
      return false;
    }

  SectorBuffer area(static_cast<size_t>(bytes));
  le::put64(area.data(), ranges.size());
  platform::DiskHandle disk = openForWriting(diskNumber);
  if (!disk.isOpen()) return false;
  // The old bytes follow the list in list order with no positions stored; rollBack() finds them by
  // adding up the same lengths.
  uint64_t at = listBytes(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    le::put64(area.data() + kListHead + i * kRecordBytes, ranges[i].offset);
    le::put64(area.data() + kListHead + i * kRecordBytes + 8, ranges[i].length);
    if (!transfer(disk, false, ranges[i].offset, area.data() + at, roundUp(ranges[i].length), "a range the shrink changes"))
      return false;
    at += roundUp(ranges[i].length);
  }
  // The area is flushed before the header is written, so a header found on the disk never points
  // to an area that was only partly saved.
  if (!transfer(disk, true, roomStart, area.data(), bytes, "the shrink's undo area") || !disk.flush()) return false;

  Header h;
  h.diskSize = diskSize;
  h.writer = writer;
  h.rangeCount = static_cast<uint32_t>(ranges.size());
  h.areaOffset = roomStart;
  h.areaLength = bytes;
  h.areaCrc = crc::crc32(area.data(), static_cast<size_t>(bytes));
  return writeHeader(disk, h);
}

// Marks the saved journal as in use. It comes after save() and before the first change of the
// shrink: rollBack() restores the ranges only from an armed journal and merely removes one that is
// not.
bool arm(int diskNumber) {
  Header h;
  bool found = false;
  if (!read(diskNumber, h, found)) return false;
  if (!found) {
    platform::setLastError("shrink safeguard on disk " + std::to_string(diskNumber) + ": its journal is gone");
    return false;
  }
  h.armed = true;
  platform::DiskHandle disk = openForWriting(diskNumber);
  return disk.isOpen() && writeHeader(disk, h);
}

// The return value says whether the sector could be read, found whether it holds a valid journal.
// A disk without a journal gives true with found false, so callers need to look at both.
bool read(int diskNumber, Header& out, bool& found) {
  found = false;
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  if (!disk.isOpen()) return false;
  SectorBuffer sector(kSectorBytes);
  if (!sectorio::readSectors(disk, kSector, sector.data(), 1, "the shrink journal")) return false;
  found = decode(sector.data(), out);
  return true;
}

// Zeroing the header sector is enough to remove the journal, as decode() then no longer finds the
// magic text. The undo area keeps its bytes.
bool clear(int diskNumber) {
  platform::DiskHandle disk = openForWriting(diskNumber);
  if (!disk.isOpen()) return false;
  SectorBuffer zero(kSectorBytes);
  return sectorio::writeSectors(disk, kSector, zero.data(), 1, "the shrink journal") && disk.flush();
}

// Refused means the journal does not fit the volume or is damaged, and nothing was written. Failed
// means a disk operation did not succeed. A roll back that broke off while restoring can be run
// again: the header is still there, and the undo area is not among the ranges written.
Undo rollBack(int diskNumber, const Header& h, uint64_t volumeStart, uint64_t volumeEnd) {
  const std::string where = "shrink journal of disk " + std::to_string(diskNumber);
  if (!inside(h.areaOffset, h.areaLength, volumeStart, volumeEnd)) {
    platform::setLastError(where + ": its undo area lies outside the volume; left as it is");
    return Undo::Refused;
  }
  platform::DiskHandle disk = openForWriting(diskNumber);
  if (!disk.isOpen()) return Undo::Failed;
  SectorBuffer area(static_cast<size_t>(h.areaLength));
  if (!transfer(disk, false, h.areaOffset, area.data(), h.areaLength, "the shrink's undo area")) return Undo::Failed;
  // The checksum covers the list as well as the old bytes, so offsets and lengths are used only
  // after it matches.
  if (crc::crc32(area.data(), static_cast<size_t>(h.areaLength)) != h.areaCrc ||
      le::get64(area.data()) != h.rangeCount) {
    platform::setLastError(where + ": its undo area is damaged; the volume is left as it is");
    return Undo::Refused;
  }
  // The whole list checked before anything is written: every range whole
  // sectors inside the volume, clear of the undo area, its old bytes inside
  // the area.
  std::vector<Range> ranges(h.rangeCount);
  uint64_t at = listBytes(h.rangeCount);
  for (uint32_t i = 0; i < h.rangeCount; ++i) {
    Range& r = ranges[i];
    r.offset = le::get64(area.data() + kListHead + i * kRecordBytes);
    r.length = le::get64(area.data() + kListHead + i * kRecordBytes + 8);
    if (r.offset % kSectorBytes || r.length % kSectorBytes || !inside(r.offset, r.length, volumeStart, volumeEnd) ||
        overlaps(r, h.areaOffset, h.areaOffset + h.areaLength) || !inside(at, roundUp(r.length), 0, h.areaLength)) {
      platform::setLastError(where + ": a range outside the volume or past its undo area; left as it is");
      return Undo::Refused;
    }
    at += roundUp(r.length);
  }
  if (!h.armed) {
    // The make died before the shrink began: nothing of it to undo, and
    // whatever was written to the volume since is the user's.
    SectorBuffer zero(kSectorBytes);
    return sectorio::writeSectors(disk, kSector, zero.data(), 1, "the shrink journal") && disk.flush()
               ? Undo::NeverStarted
               : Undo::Failed;
  }
  // Second pass over the same layout, starting again at the first saved byte, now that every range
  // has passed the checks.
  at = listBytes(h.rangeCount);
  for (const Range& r : ranges) {
    if (!transfer(disk, true, r.offset, area.data() + at, roundUp(r.length), "a range of the interrupted shrink"))
      return Undo::Failed;
    at += roundUp(r.length);
  }
  // The restored ranges are flushed before the header is cleared. In the other order, a power cut
  // could leave a half-restored volume with no journal to finish from.
  if (!disk.flush()) return Undo::Failed;
  SectorBuffer zero(kSectorBytes);
  return sectorio::writeSectors(disk, kSector, zero.data(), 1, "the shrink journal") && disk.flush() ? Undo::RolledBack
                                                                                                   : Undo::Failed;
}

}  // namespace shrinkjournal
