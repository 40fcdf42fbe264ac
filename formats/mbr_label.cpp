/*
 * Reads a disk's MBR or GPT into layout records and writes MBR tables back, all through the
 * caller's SectorIo. readLayout starts at sector 0, turns to the GPT reader when a record has the
 * protective type, and otherwise follows the chain of extended boot records. Layout records stand
 * in groups of four: group 0 is the table in sector 0, each later group one extended boot record,
 * and writeMbrLayout relies on that order to place them. It writes sector 0 last, after the chain
 * that sector points to.
 */
#include "formats/mbr_label.h"
// No OS and no I/O of its own: the sector transfers are the caller's.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "formats/crc32.h"
#include "formats/gpt_format.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"

namespace mbrlabel {

using drivelayout::DriveLayout;
using drivelayout::LayoutRecord;
using drivelayout::PartitionStyle;

namespace {

// ---- GPT, for reading.
namespace gpt {
using namespace ::gpt;
constexpr uint32_t kMaxEntryBytes = 1u << 20;  // a bound on what one read loads

// Reads and checks the header at lba and its entry array.
bool readTable(const SectorIo& disk, uint64_t lba, uint64_t diskSectors,
               std::vector<uint8_t>& entries, uint32_t& count, uint32_t& entrySize) {
  uint8_t header[kSectorSize];
  if (lba == 0 || lba >= diskSectors || !disk.read(lba, header)) return false;
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return false;
  uint32_t headerSize = le::get32(header + kHeaderSize);
  if (headerSize < kMinHeaderSize || headerSize > kSectorSize) return false;
  // The CRC was computed with its own field zero, so the stored value is taken out before the
  // field is cleared in this local copy.
  uint32_t storedCrc = le::get32(header + kHeaderCrc);
  le::put32(header + kHeaderCrc, 0);
  if (crc::crc32(header, headerSize) != storedCrc) return false;
  // A header names the sector it lies in, so a primary header copied to the last sector, still
  // naming sector 1, is not accepted as the backup.
  if (le::get64(header + kMyLba) != lba) return false;
  uint64_t entriesLba = le::get64(header + kEntriesLba);
  count = le::get32(header + kEntryCount);
  entrySize = le::get32(header + kEntrySize);
  if (entrySize < kMinEntrySize || entrySize % 8 != 0) return false;
  uint64_t bytes = static_cast<uint64_t>(count) * entrySize;
  // The bound allows 8192 entries of 128 bytes; an empty array is refused as well.
  if (bytes == 0 || bytes > kMaxEntryBytes) return false;
  // Rounded up to whole sectors: 128 entries of 128 bytes are 16384 bytes, 32 sectors. The CRC
  // below covers only the entry bytes, not the rest of the last sector.
  uint32_t sectors = static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
  // Comparing with the sectors left after entriesLba avoids a sum that could wrap on a huge value
  // from the disk.
  if (entriesLba == 0 || entriesLba >= diskSectors || sectors > diskSectors - entriesLba)
    return false;
  if (!disk.readMany(entriesLba, sectors, entries)) return false;
  return crc::crc32(entries.data(), bytes) == le::get32(header + kEntriesCrc);
}

// Tries the primary table, then the backup in the last sector, and touches out and parts only once
// one of them has passed its checks.
bool read(const SectorIo& disk, DriveLayout& out, std::vector<ScannedPartition>* parts) {
  uint64_t diskSectors = disk.sizeBytes() / kSectorSize;
  std::vector<uint8_t> entries;
  uint32_t count = 0, entrySize = 0;
  bool ok = readTable(disk, kPrimaryHeaderLba, diskSectors, entries, count, entrySize);
  if (!ok && diskSectors > 1) ok = readTable(disk, diskSectors - 1, diskSectors, entries, count, entrySize);
  if (!ok) return false;
  out.style = PartitionStyle::Gpt;
  out.mbrSignature = 0;
  int number = 0;
  static const uint8_t kZero[kGuidBytes] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + static_cast<size_t>(i) * entrySize;
    if (std::memcmp(e + entry::kTypeGuid, kZero, kGuidBytes) == 0) continue;
    uint64_t first = le::get64(e + entry::kFirstLba), last = le::get64(e + entry::kLastLba);
    LayoutRecord r;
    r.startOffset = first * kSectorSize;
    // The last sector is inclusive: 2048 to 4095 gives 2048 sectors, 1 MiB. An entry whose end
    // lies before its start, or at twice the disk's sectors or beyond, is still reported and
    // numbered, with length 0.
    r.length = last >= first && last < diskSectors * 2 ? (last - first + 1) * kSectorSize : 0;
    r.partitionNumber = ++number;
    out.records.push_back(r);
    if (parts) {
      ScannedPartition p;
      p.startOffset = r.startOffset;
      p.length = r.length;
      p.partitionNumber = r.partitionNumber;
      p.gptBasicData = std::memcmp(e + entry::kTypeGuid, kBasicDataGuid, kGuidBytes) == 0;
      parts->push_back(p);
    }
  }
  return true;
}
}  // namespace gpt

}  // namespace

// ---- reading

bool readLayout(const SectorIo& disk, DriveLayout& out, std::vector<ScannedPartition>* parts) {
  // Both results are reset before the first read, so a failure or a RAW disk returns nothing from
  // an earlier call.
  out = DriveLayout();
  if (parts) parts->clear();
  uint8_t sector[kSectorSize];
  if (!disk.read(0, sector)) return false;
  if (!mbr::hasBootSignature(sector)) return true;  // RAW

  for (int i = 0; i < mbr::kPartitionRecords; ++i)
    if (mbr::readRecord(sector, i).type == mbr::kTypeGptProtective) {
      DriveLayout g;
      if (gpt::read(disk, g, parts)) out = g;
      return true;  // a protective MBR without a valid GPT reads as RAW
    }

  out.style = PartitionStyle::Mbr;
  out.mbrSignature = le::get32(sector + mbr::kDiskSignature);
  const uint64_t diskSectors = disk.sizeBytes() / kSectorSize;
  int number = 0;
  uint64_t extendedBase = 0;
  bool haveExtended = false;

  // Appends one layout record per table slot, even for an empty one, so that indexes stay aligned
  // in groups of four. base is the sector that r.startLba counts from. Containers get no number
  // and are not added to parts; the counter runs on from the primary partitions into the logical
  // ones.
  auto add = [&](const mbr::Record& r, uint64_t base) {
    LayoutRecord rec;
    if (r.type != 0) {
      rec.startOffset = (base + r.startLba) * kSectorSize;
      rec.length = static_cast<uint64_t>(r.sectorCount) * kSectorSize;
      rec.type = r.type;
      rec.bootIndicator = r.bootIndicator != 0;
      if (!mbr::isContainer(r.type)) {
        rec.partitionNumber = ++number;
        if (parts) {
          ScannedPartition p;
          p.startOffset = rec.startOffset;
          p.length = rec.length;
          p.partitionNumber = rec.partitionNumber;
          p.type = r.type;
          parts->push_back(p);
        }
      }
    }
    out.records.push_back(rec);
  };

  for (int i = 0; i < mbr::kPartitionRecords; ++i) {
    mbr::Record r = mbr::readRecord(sector, i);
    add(r, 0);
    // Only the first container in sector 0 opens a chain; another one is reported but not
    // followed.
    if (!haveExtended && mbr::isContainer(r.type)) {
      haveExtended = true;
      extendedBase = r.startLba;
    }
  }

  // The chain of extended boot records: logical records are relative to their
  // own EBR, links relative to the extended partition. A loop, a sector past
  // the disk or a sector without the boot signature ends the chain.
  std::set<uint64_t> visited;
  uint64_t ebr = extendedBase;
  while (haveExtended && ebr != 0 && ebr < diskSectors && visited.insert(ebr).second) {
    if (!disk.read(ebr, sector) || !mbr::hasBootSignature(sector)) break;
    uint64_t next = 0;
    // With the extended partition at 100000 and this EBR at 300000, a logical record with start
    // 2048 lies at 302048, while a link with start 250000 leads to 350000. The first link decides
    // the next EBR; without one, next stays 0 and the loop ends.
    for (int i = 0; i < mbr::kPartitionRecords; ++i) {
      mbr::Record r = mbr::readRecord(sector, i);
      if (mbr::isContainer(r.type)) {
        add(r, extendedBase);
        if (next == 0) next = extendedBase + r.startLba;
      } else {
        add(r, ebr);
      }
    }
    ebr = next;
  }
  return true;
}

// ---- writing

namespace {

bool checkRecord(const SectorIo& disk, const LayoutRecord& r, uint64_t diskBytes, size_t index) {
  std::string where = "layout record " + std::to_string(index) + ": ";
  if (r.startOffset % kSectorSize || r.length % kSectorSize)
    return disk.refuse(where + "start and length must be whole sectors");
  if (r.startOffset == 0 || r.length == 0) return disk.refuse(where + "empty or at sector 0");
  // The first test guarantees that the subtraction in the second cannot wrap.
  if (r.startOffset > diskBytes || r.length > diskBytes - r.startOffset)
    return disk.refuse(where + "ends past the end of the disk");
  // A start at 2 TiB is sector 4294967296, one more than a 32-bit field holds.
  if (r.startOffset / kSectorSize > 0xFFFFFFFFull || r.length / kSectorSize > 0xFFFFFFFFull)
    return disk.refuse(where + "beyond what an MBR can address");
  return true;
}

}  // namespace

bool writeMbrLayout(const SectorIo& disk, const DriveLayout& layout) {
  if (layout.style != PartitionStyle::Mbr) return disk.refuse("only MBR layouts can be written");
  const uint64_t diskBytes = disk.sizeBytes();
  const auto& recs = layout.records;
  // Rounded up, so five records make two groups, and an empty layout still has group 0. The slots
  // missing from a short last group come back from at() as null and are treated as empty.
  const size_t groups = std::max<size_t>(1, (recs.size() + 3) / 4);
  auto at = [&](size_t group, int i) -> const LayoutRecord* {
    size_t k = group * 4 + static_cast<size_t>(i);
    return k < recs.size() ? &recs[k] : nullptr;
  };

  // Check every record, find the extended partition, and refuse overlaps
  // between real partitions.
  const LayoutRecord* extended = nullptr;
  // Byte ranges with an exclusive end. Containers are left out because an extended partition
  // encloses its logical ones and would always overlap them.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  size_t lastUsedGroup = 0;
  for (size_t k = 0; k < recs.size(); ++k) {
    if (recs[k].type == 0) continue;
    if (!checkRecord(disk, recs[k], diskBytes, k)) return false;
    // Trailing groups with nothing but empty records get no extended boot record.
    lastUsedGroup = std::max(lastUsedGroup, k / 4);
    if (mbr::isContainer(recs[k].type)) {
      if (k < 4 && !extended) extended = &recs[k];
    } else {
      spans.emplace_back(recs[k].startOffset, recs[k].startOffset + recs[k].length);
    }
  }
  std::sort(spans.begin(), spans.end());
  // After sorting, comparing neighbours is enough to find an overlap. Partitions that merely
  // touch, one ending at 2 MiB and the next starting there, pass.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return disk.refuse("layout has overlapping partitions");
  if (lastUsedGroup > 0 && !extended)
    return disk.refuse("more than four records need an extended partition in the first four");

  // Extended boot records, from the last to the first, then sector 0.
  const uint64_t extBase = extended ? extended->startOffset / kSectorSize : 0;
  const uint64_t extEnd = extended ? extBase + extended->length / kSectorSize : 0;
  std::vector<uint64_t> ebrSector(groups, 0);
  // Group 1 lies at the start of the extended partition, and each later group where the first link
  // in the group before it points. Links in a layout hold absolute offsets, so no base is added
  // here.
  for (size_t g = 1; g <= lastUsedGroup; ++g) {
    uint64_t where = 0;
    if (g == 1) {
      where = extBase;
    } else {
      for (int i = 0; i < 4 && where == 0; ++i) {
        const LayoutRecord* r = at(g - 1, i);
        if (r && mbr::isContainer(r->type)) where = r->startOffset / kSectorSize;
      }
      if (where == 0) return disk.refuse("record group " + std::to_string(g) + " has no link before it");
    }
    if (where < extBase || where >= extEnd)
      return disk.refuse("extended boot record outside the extended partition");
    ebrSector[g] = where;
  }

  std::vector<uint8_t> sector(kSectorSize);
  for (size_t g = lastUsedGroup; g >= 1; --g) {
    std::fill(sector.begin(), sector.end(), 0);
    for (int i = 0; i < 4; ++i) {
      const LayoutRecord* r = at(g, i);
      if (!r || r->type == 0) continue;
      uint64_t lba = r->startOffset / kSectorSize;
      // The reverse of what readLayout adds: links are stored relative to the extended partition,
      // logical partitions relative to their own EBR. Requiring lba to exceed base keeps the
      // subtraction below from wrapping and keeps a logical partition off its own EBR.
      uint64_t base = mbr::isContainer(r->type) ? extBase : ebrSector[g];
      if (lba <= base || lba >= extEnd)
        return disk.refuse("logical partition outside its extended partition");
      mbr::Record m;
      m.bootIndicator = r->bootIndicator ? mbr::kActive : 0;
      m.type = r->type;
      m.startLba = static_cast<uint32_t>(lba - base);
      m.sectorCount = static_cast<uint32_t>(r->length / kSectorSize);
      mbr::writeRecord(sector.data(), i, m, lba);
    }
    mbr::putBootSignature(sector.data());
    if (!disk.write(ebrSector[g], sector.data())) return false;
  }
  if (extended && lastUsedGroup == 0) {
    // No logical partitions: an empty EBR, so that no old chain lives on.
    std::fill(sector.begin(), sector.end(), 0);
    mbr::putBootSignature(sector.data());
    if (!disk.write(extBase, sector.data())) return false;
  }

  // Sector 0 is read back rather than built from zeros, since only the bytes from 440 on are
  // replaced.
  if (!disk.read(0, sector.data())) return false;
  le::put32(sector.data() + mbr::kDiskSignature, layout.mbrSignature);
  le::put16(sector.data() + mbr::kReservedWord, 0);
  for (int i = 0; i < 4; ++i) {
    const LayoutRecord* r = at(0, i);
    mbr::Record m;
    if (r && r->type != 0) {
      m.bootIndicator = r->bootIndicator ? mbr::kActive : 0;
      m.type = r->type;
      m.startLba = static_cast<uint32_t>(r->startOffset / kSectorSize);
      m.sectorCount = static_cast<uint32_t>(r->length / kSectorSize);
    }
    // An unused slot passes a default Record, which clears its 16 bytes. Primary starts count from
    // sector 0, so startLba is also the absolute start.
    mbr::writeRecord(sector.data(), i, m, m.startLba);
  }
  mbr::putBootSignature(sector.data());
  return disk.write(0, sector.data());
}

bool createMbrDisk(const SectorIo& disk, uint32_t signature) {
  const uint64_t diskSectors = disk.sizeBytes() / kSectorSize;
  // With a single sector, diskSectors - 1 below would be sector 0 itself; with none it would wrap.
  if (diskSectors < 2) return disk.refuse("disk too small for a partition table");
  uint8_t sector[kSectorSize];
  if (!disk.read(0, sector)) return false;
  // Clear both GPT headers when there are any, so nothing reads the old table.
  const uint8_t zero[kSectorSize] = {};
  // A sector is cleared only if it carries the GPT signature, so other data there survives. An
  // unreadable one is passed over, but a failed write stops before sector 0 is changed.
  for (uint64_t lba : {gpt::kPrimaryHeaderLba, diskSectors - 1}) {
    uint8_t header[kSectorSize];
    if (disk.read(lba, header) && std::memcmp(header, gpt::kSignature, sizeof gpt::kSignature) == 0 &&
        !disk.write(lba, zero))
      return false;
  }
  le::put32(sector + mbr::kDiskSignature, signature);
  le::put16(sector + mbr::kReservedWord, 0);
  std::memset(sector + mbr::kPartitionTable, 0, mbr::kRecordBytes * mbr::kPartitionRecords);
  mbr::putBootSignature(sector);
  return disk.write(0, sector);
}

}  // namespace mbrlabel

namespace mbrlabel {

size_t tableRecords(int count) {
  // A count of 5 gives 8; zero and negative counts give 4.
  const int n = std::max(count, 1);
  return static_cast<size_t>((n + mbr::kPartitionRecords - 1) / mbr::kPartitionRecords * mbr::kPartitionRecords);
}

// Zero passes for either figure, whereas checkRecord refuses a partition at sector 0 or without
// length. The largest start that fits is 4294967295 sectors, 2199023255040 bytes.
bool fitsRecord(int64_t startOffset, int64_t length) {
  const int64_t sector = static_cast<int64_t>(kSectorSize);
  return startOffset >= 0 && length >= 0 && startOffset % sector == 0 && length % sector == 0 &&
         startOffset / sector <= 0xFFFFFFFFll && length / sector <= 0xFFFFFFFFll;
}

}  // namespace mbrlabel
