// The boot area's file table: loaded from the disk, changed in memory while
// the package members are copied behind the data partition, stored back.
#include "disk/file_table_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "disk/bootcode/boot_area_image.h"
#include "disk/file_table.h"
#include "disk/package_reader.h"
#include "disk/sector_io.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "formats/sector_packing.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

using platform::DiskHandle;

// A chunk is counted in sectors, and the buffer takes 512 bytes for each of them. A primary-area
// chunk reads only 510 bytes a sector from the package, which leaves the room that packSectors
// needs to spread it out in place.
constexpr uint32_t kChunkSectors = sectorio::kTransferSectors;
constexpr size_t kChunkBytes = size_t{kChunkSectors} * mbr::kSectorBytes;
// Entries store sector numbers in 32 bits, so this is the first number that no longer fits.
constexpr uint64_t kSectorLimit = 1ull << 32;

bool fail(const std::string& text) {
  platform::setLastError(text);
  return false;
}

// A name made only of slashes comes back empty, which addFileEntry refuses.
std::string stripLeadingSlashes(const std::string& name) {
  const size_t first = name.find_first_not_of('/');
  return first == std::string::npos ? std::string() : name.substr(first);
}

// Only A to Z are folded; bytes outside ASCII must match exactly.
bool sameNameIgnoringCase(const uint8_t* stored, size_t storedLength, const std::string& name) {
  if (storedLength != name.size()) return false;
  for (size_t i = 0; i < storedLength; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(stored[i]) != lower(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Rounds up: 511 bytes at 510 a sector take 2 sectors, and 0 bytes take none. The sum is done in
// 64 bits, so a size near 4 GiB does not wrap.
uint64_t sectorsFor(uint64_t bytes, uint32_t payload) { return (bytes + payload - 1) / payload; }

// A file starting in the primary area is stored 510 bytes a sector.
uint32_t payloadAt(uint64_t firstSector, uint32_t primarySectors) {
  return firstSector < primarySectors ? packing::kPayload : packing::kSectorBytes;
}

// The entry's length byte must be above 14, or the unsigned result wraps. readTable and
// addFileEntry both refuse entries without a name, so entries in the stream keep this.
size_t nameLength(const uint8_t* entry) {
  return entry[filetable::kLength] - filetable::kLengthToName;
}
using filetable::entryBytes;
using filetable::entryEnd;

}  // namespace

// allocStart and allocEnd must already stand in the state: they are only read here, to drop
// entries whose data lies outside them. The other bounds come from the boot record and the
// loader's first sector.
bool FileTableWriter::loadFileTable(DiskHandle& disk) {
  BootAreaState& st = state_;
  SectorBuffer sector(mbr::kSectorBytes);
  if (!sectorio::readSectors(disk, 0, sector.data(), 1, "the boot record")) return false;
  st.baseSector = le::get16(sector.data() + mbr::boot::kBaseSector);

  if (!sectorio::readSectors(disk, st.baseSector + 1, sector.data(), 1, "the loader")) return false;
  const uint8_t* loader = sector.data();
  const uint8_t* version = bootcode::kBootAreaImage + bootcode::kLoaderOffset + bootcode::loader::kVersion;
  // The fields below are read at fixed offsets, so a loader of another version must be turned away
  // before any of them is used.
  if (loader[bootcode::loader::kVersion] != version[0] ||
      loader[bootcode::loader::kVersion + 1] != version[1])
    return fail("loadFileTable: the loader on the disk is not version " +
                std::to_string(version[0]) + "." + std::to_string(version[1]));
  // The loader starts one sector behind the base and the table follows it: with base 0 and 16
  // loader sectors, the loader fills 1 to 16 and the table starts at 17.
  st.listStart = st.baseSector + le::get16(loader + bootcode::loader::kSectorCount) + 1;
  st.listSectors = le::get16(loader + bootcode::loader::kTableSectors);
  st.primarySectors = le::get16(loader + bootcode::loader::kPrimarySectors);
  // Added in 64 bits and capped, because the sum of the two areas can exceed the 32-bit field.
  st.areaEnd = static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{st.primarySectors} + le::get32(loader + bootcode::loader::kExtendedSectors),
      kSectorLimit - 1));

  // Counts bytes of the unpacked stream, 510 a sector, while st.list itself is allocated with 512
  // a sector.
  st.listCapacity = st.listSectors * packing::kPayload;
  st.listUsed = 0;
  SectorBuffer packed(size_t{st.listSectors} * mbr::kSectorBytes);
  if (st.listSectors != 0 &&
      !sectorio::readSectors(disk, st.listStart, packed.data(), st.listSectors, "the file table"))
    return false;
  // Sectors that hold no sound table give an empty one and not an error, so the load still
  // succeeds.
  filetable::readTable(packed.data(), st.listSectors, st.listStart, st.primarySectors,
                       st.allocStart, st.allocEnd, st.list, &st.listUsed);
  return true;
}

// The pointer leads into st.list and holds only until an entry is added or removed, since both
// shift the bytes behind it.
const uint8_t* FileTableWriter::findFileEntry(const std::string& name) const {
  const BootAreaState& st = state_;
  const std::string wanted = stripLeadingSlashes(name);
  uint32_t p = 0;
  while (p < st.listUsed && st.list[p] != 0) {
    const uint8_t* e = st.list.data() + p;
    if (sameNameIgnoringCase(e + filetable::kName, nameLength(e), wanted)) return e;
    p += static_cast<uint32_t>(entryBytes(e));
  }
  return nullptr;
}

// Only the table in memory changes. The entry's sectors become free by its absence, as
// allocateFileSpace works out free room from the entries alone. False means that no such name was
// found; no error text is set.
bool FileTableWriter::removeFileEntry(const std::string& name) {
  BootAreaState& st = state_;
  const uint8_t* found = findFileEntry(name);
  if (found == nullptr) return false;
  const uint32_t p = static_cast<uint32_t>(found - st.list.data());
  const uint32_t bytes = static_cast<uint32_t>(entryBytes(found));
  // With 100 bytes used and a 30-byte entry at offset 20, the 50 bytes from offset 50 move to 20
  // and 70 stay in use.
  std::memmove(st.list.data() + p, st.list.data() + p + bytes, st.listUsed - p - bytes);
  st.listUsed -= bytes;
  st.list[st.listUsed] = 0;
  return true;
}

// First fit: tries the gap before each entry, then the room behind the last one. The offset
// returned is where the new entry must be inserted to keep the stream in order of first sectors.
// Nothing is reserved until addFileEntry writes the entry.
bool FileTableWriter::allocateFileSpace(uint32_t size, bool extendedOnly, FileEntryRef* out) {
  const BootAreaState& st = state_;
  const uint64_t primary = st.primarySectors;
  const uint64_t need510 = sectorsFor(size, packing::kPayload);
  const uint64_t need512 = sectorsFor(size, packing::kSectorBytes);

  // Room from s up to e: primary-area files take 510 bytes a sector and never
  // reach into the extended area.
  auto fits = [&](uint64_t s, uint64_t e, uint64_t* at) {
    // Neighbours without a gap end here, before the unsigned subtractions below could wrap.
    if (e <= s) return false;
    // The gap spans the border. With the border at 1000 and a gap from 900 to 2000, 50000 bytes
    // need 99 packed sectors and go to 900; 60000 bytes need 118, more than the 100 left, and go
    // to 1000.
    if (s < primary && e > primary) {
      if (!extendedOnly && primary - s >= need510) {
        *at = s;
        return true;
      }
      if (e - primary < need512) return false;
      *at = primary;
      return true;
    }
    if (s < primary && (extendedOnly || e - s < need510)) return false;
    if (s >= primary && e - s < need512) return false;
    *at = s;
    return true;
  };

  uint64_t start = st.allocStart;  // never below: that is the data partition
  uint64_t at = 0;
  uint32_t p = 0;
  while (p < st.listUsed && st.list[p] != 0) {
    const uint8_t* e = st.list.data() + p;
    if (fits(start, le::get32(e + filetable::kFirstSector), &at)) {
      *out = FileEntryRef{p, static_cast<uint32_t>(at)};
      return true;
    }
    // The maximum keeps an entry that ends below allocStart from pulling the search back into the
    // data partition.
    start = std::max(start, entryEnd(e, st.primarySectors));
    p += static_cast<uint32_t>(entryBytes(e));
  }
  // An allocEnd of 0 means no limit but the 32-bit sector number.
  const uint64_t end = st.allocEnd != 0 ? st.allocEnd : kSectorLimit;
  if (fits(start, end, &at)) {
    *out = FileEntryRef{p, static_cast<uint32_t>(at)};
    return true;
  }
  return fail("no room in the boot area for a file of " + std::to_string(size) + " bytes");
}

bool FileTableWriter::addFileEntry(const std::string& name, uint32_t size, bool extendedOnly,
                             uint32_t carried, uint8_t flags, FileEntryRef* out) {
  BootAreaState& st = state_;
  const std::string stored = stripLeadingSlashes(name);
  // The stored name ends at its first zero, so a zero inside it would cut it short.
  if (stored.empty() || stored.find('\0') != std::string::npos)
    return fail("addFileEntry: no usable name in \"" + name + "\"");
  // The old entry goes first so that its sectors and table bytes count as free for the new one.
  removeFileEntry(stored);

  const size_t bytes = stored.size() + filetable::kEntryOverhead;
  // With 16 bytes of overhead, the longest name is 239 bytes; its length byte is then 253.
  if (bytes > filetable::kMaxEntryBytes)
    return fail("addFileEntry: the name " + stored + " is too long for the file table");
  // Reaching the capacity exactly is refused too, because the end marker needs one byte: with 480
  // of 510 used, an entry of 29 bytes fits and one of 30 does not.
  if (st.listUsed + bytes >= st.listCapacity)
    return fail("addFileEntry: the file table is full (" + stored + ")");

  FileEntryRef ref;
  if (!allocateFileSpace(size, extendedOnly, &ref)) return false;
  uint8_t* list = st.list.data();
  if (ref.offset < st.listUsed)
    std::memmove(list + ref.offset + bytes, list + ref.offset, st.listUsed - ref.offset);

  uint8_t* e = list + ref.offset;
  e[filetable::kLength] = static_cast<uint8_t>(stored.size() + filetable::kLengthToName);
  // The package's whole flag byte; the extended-only bit as the caller placed it.
  e[filetable::kFlags] = static_cast<uint8_t>((flags & ~filetable::kFlagExtendedOnly) |
                                              (extendedOnly ? filetable::kFlagExtendedOnly : 0));
  le::put32(e + filetable::kFirstSector, ref.firstSector);
  le::put32(e + filetable::kSize, size);
  le::put32(e + filetable::kCarried, carried);
  std::memcpy(e + filetable::kName, stored.data(), stored.size());
  e[filetable::kName + stored.size()] = 0;
  e[filetable::kName + stored.size() + 1] = 0;
  st.listUsed += static_cast<uint32_t>(bytes);
  list[st.listUsed] = 0;  // bytes behind a removed entry may still be stale
  if (out) *out = ref;
  return true;
}

// The size comes from the table entry, so ref must be used before another entry is added or
// removed in front of it.
bool FileTableWriter::writeFileData(DiskHandle& disk, const FileEntryRef& ref, PackageReader& package,
                              uint64_t from) {
  const BootAreaState& st = state_;
  const uint8_t* e = st.list.data() + ref.offset;
  uint64_t remaining = le::get32(e + filetable::kSize);
  uint64_t sector = ref.firstSector;
  // Chosen once for the whole file, which holds because allocateFileSpace never lets a
  // primary-area file cross the border.
  const uint32_t payload = payloadAt(sector, st.primarySectors);

  SectorBuffer local;
  if (state_.ioBuffer.size() < kChunkBytes) local.allocate(kChunkBytes);
  uint8_t* buffer = state_.ioBuffer.size() >= kChunkBytes ? state_.ioBuffer.data() : local.data();

  while (remaining > 0) {
    // A full chunk fills whole sectors, so only the last one can end inside a sector.
    const uint64_t chunk = std::min<uint64_t>(uint64_t{kChunkSectors} * payload, remaining);
    const uint32_t sectors = static_cast<uint32_t>(sectorsFor(chunk, payload));
    // The chunk comes from the package in one read. In the primary area each
    // sector then gets 510 bytes and its number; in the extended area the
    // sectors are simply consecutive. No stale bytes stay behind the end.
    if (!package.read(from, buffer, static_cast<size_t>(chunk)))
      return fail("writeFileData: " + platform::lastError() + " (member data for sector " +
                  std::to_string(sector) + ")");
    if (payload == packing::kPayload)
      packing::packSectors(buffer, sectors, static_cast<uint32_t>(chunk),
                           static_cast<uint32_t>(sector));
    else
      std::memset(buffer + chunk, 0, size_t{sectors} * mbr::kSectorBytes - chunk);
    if (!sectorio::writeSectors(disk, sector, buffer, sectors, "member data")) return false;
    from += chunk;
    remaining -= chunk;
    sector += sectors;
  }
  return true;
}

// Each member gets its entry first, since that decides where its data goes. The table changes in
// memory only; storeFileTable must follow to put it on the disk.
bool FileTableWriter::copyPackageMembers(DiskHandle& disk, PackageReader& package) {
  // The reader checked the directory whole when it opened the package.
  for (const PackageEntry& member : package.entries()) {
    FileEntryRef ref;
    if (!addFileEntry(member.name, member.size, (member.flags & package::kFlagExtendedOnly) != 0,
                      member.extra, member.flags, &ref))
      return false;
    if (!writeFileData(disk, ref, package, uint64_t{member.startSector} * package::kSectorSize))
      return false;
    // addFileEntry rebuilt the extended-only bit from its argument; this puts the package's flag
    // byte in unchanged.
    state_.list[ref.offset + filetable::kFlags] = member.flags;
  }
  return true;
}

bool FileTableWriter::storeFileTable(DiskHandle& disk) {
  const BootAreaState& st = state_;
  SectorBuffer sector(mbr::kSectorBytes);
  // Read afresh so that only the in-use count changes in the loader's sector.
  if (!sectorio::readSectors(disk, st.baseSector + 1, sector.data(), 1, "the loader")) return false;
  // Counts the sectors up to and including the end marker: 509 bytes in use give 1, but 510 give
  // 2, as the marker then falls into the second sector.
  le::put16(sector.data() + bootcode::loader::kTableInUse,
            static_cast<uint16_t>(st.listUsed / packing::kPayload + 1));
  if (!sectorio::writeSectors(disk, st.baseSector + 1, sector.data(), 1, "the loader")) return false;

  if (st.listSectors == 0) return true;
  SectorBuffer packed(size_t{st.listSectors} * mbr::kSectorBytes);
  // Packed in a copy, because packSectors works in place and st.list must stay a plain stream.
  std::memcpy(packed.data(), st.list.data(), st.listUsed);
  packing::packSectors(packed.data(), st.listSectors, st.listUsed, st.listStart);
  return sectorio::writeSectors(disk, st.listStart, packed.data(), st.listSectors, "the file table");
}
