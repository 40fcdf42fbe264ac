// The lossless make's journal sector: its encoding and its one place on disk.
#include "disk/make_journal.h"

#include <cstring>
#include <string>

#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/crc32.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "platform/error.h"

namespace journal {

namespace {

constexpr uint64_t kSectorBytes = mbr::kSectorBytes;
// The largest figure a record's 32-bit fields hold; in 512-byte sectors that is one sector short
// of 2 TiB.
constexpr uint64_t kMaxSectorNumber = 0xFFFFFFFFull;

// Works on a copy with the checksum field zeroed, so encode, before the field is filled, and
// decode, with it filled, get the same sum for the same content.
uint32_t sectorCrc(const uint8_t* sector) {
  uint8_t copy[mbr::kSectorBytes];
  std::memcpy(copy, sector, sizeof copy);
  le::put32(copy + kCrc, 0);
  return crc::crc32(copy, sizeof copy);
}

}  // namespace

// The caller provides a full 512-byte sector. When a record is refused, the buffer is left partly
// filled and without its checksum, so it must not be used after false.
bool encode(const MakeJournal& journal, uint8_t* sector) {
  const platform::DriveLayout& t = journal.table;
  if (t.style != platform::PartitionStyle::Mbr || t.records.size() > kMaxRecords) return false;
  std::memset(sector, 0, kSectorBytes);
  std::memcpy(sector + kMagic, kMagicText, sizeof kMagicText);
  le::put16(sector + kVersionField, kVersion);
  le::put16(sector + kRecordCount, static_cast<uint16_t>(t.records.size()));
  le::put64(sector + kDiskSize, journal.diskSize);
  le::put32(sector + kSignature, t.mbrSignature);
  le::put32(sector + kWriter, journal.writer);
  for (size_t i = 0; i < t.records.size(); ++i) {
    const platform::LayoutRecord& r = t.records[i];
    uint8_t* p = sector + kRecords + i * kRecordBytes;
    // An empty slot keeps its place as sixteen zero bytes, so the records behind it stay at their
    // own table index.
    if (r.type == 0) continue;
    // Only whole sectors can be stored, since the division below would silently drop a remainder.
    // A start of 1048576 bytes is stored as sector 2048.
    if (r.startOffset % kSectorBytes || r.length % kSectorBytes ||
        r.startOffset / kSectorBytes > kMaxSectorNumber || r.length / kSectorBytes > kMaxSectorNumber)
      return false;
    p[record::kType] = r.type;
    p[record::kActive] = r.bootIndicator ? 1 : 0;
    le::put32(p + record::kStartLba, static_cast<uint32_t>(r.startOffset / kSectorBytes));
    le::put32(p + record::kSectorCount, static_cast<uint32_t>(r.length / kSectorBytes));
  }
  // Comes last because the sum covers every other field; anything set after it would make decode
  // reject the sector.
  le::put32(sector + kCrc, sectorCrc(sector));
  return true;
}

// Every test comes before the first assignment to out, so a rejected sector leaves the caller's
// journal as it was.
bool decode(const uint8_t* sector, MakeJournal& out) {
  if (std::memcmp(sector + kMagic, kMagicText, sizeof kMagicText) != 0) return false;
  if (le::get16(sector + kVersionField) != kVersion) return false;
  if (le::get32(sector + kCrc) != sectorCrc(sector)) return false;
  const uint16_t count = le::get16(sector + kRecordCount);
  // Bounds the loop below: four records of 16 bytes from offset 32 end at byte 96, well inside the
  // sector.
  if (count > kMaxRecords) return false;
  out = MakeJournal();
  out.diskSize = le::get64(sector + kDiskSize);
  out.writer = le::get32(sector + kWriter);
  out.table.style = platform::PartitionStyle::Mbr;
  out.table.mbrSignature = le::get32(sector + kSignature);
  int number = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* p = sector + kRecords + size_t{i} * kRecordBytes;
    platform::LayoutRecord r;
    r.type = p[record::kType];
    if (r.type != 0) {
      r.bootIndicator = p[record::kActive] != 0;
      r.startOffset = uint64_t{le::get32(p + record::kStartLba)} * kSectorBytes;
      r.length = uint64_t{le::get32(p + record::kSectorCount)} * kSectorBytes;
      // Numbers count used slots only, while the list keeps the empty ones: with slots 1 and 3
      // used, slot 3 becomes partition 2 but stays at index 2.
      r.partitionNumber = ++number;
    }
    out.table.records.push_back(r);
  }
  return true;
}

// The table is encoded before the disk is opened for writing, so one the journal cannot hold fails
// with the stick untouched.
bool write(int diskNumber, const MakeJournal& journal) {
  SectorBuffer sector(kSectorBytes);
  if (!encode(journal, sector.data())) {
    platform::setLastError("journal of disk " + std::to_string(diskNumber) +
                           ": the table cannot be kept (not a primary MBR table)");
    return false;
  }
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::ReadWrite,
                                                         platform::kOpenWriteThrough);
  if (!disk.isOpen()) return false;
  // On the stick before the table it guards is written.
  return sectorio::writeSectors(disk, kSector, sector.data(), 1, "the make journal") && disk.flush();
}

// The return value tells only whether the sector could be read. A damaged or foreign sector gives
// true with found false, and out is then unchanged.
bool read(int diskNumber, MakeJournal& out, bool& found) {
  found = false;
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  if (!disk.isOpen()) return false;
  SectorBuffer sector(kSectorBytes);
  if (!sectorio::readSectors(disk, kSector, sector.data(), 1, "the make journal")) return false;
  found = decode(sector.data(), out);
  return true;
}

// False does not prove that the journal is still there: the last flush can fail after the sector
// was overwritten.
bool clear(int diskNumber) {
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::ReadWrite,
                                                         platform::kOpenWriteThrough);
  if (!disk.isOpen()) return false;
  // What the journal guarded (the table written last) reaches the stick
  // before the journal goes: a stick may keep a later write and lose an
  // earlier one that no flush separates from it.
  if (!disk.flush()) return false;
  SectorBuffer zero(kSectorBytes);
  return sectorio::writeSectors(disk, kSector, zero.data(), 1, "the make journal") && disk.flush();
}

}  // namespace journal
