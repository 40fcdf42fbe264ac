/*
 * Converts between a package's on-disk bytes and the Header and PackageEntry values the program
 * works with. Reading goes from readHeader through unpackDirectory, which joins the sectors'
 * payloads into one stream, to parseDirectory and then checkMemberBounds. Writing goes the other
 * way: encodeEntry's results joined into a stream, directorySectorsFor for the count, then
 * packDirectory and writeHeader. The functions share no state, and those given raw pointers rely
 * on the caller for big enough buffers.
 */
#include "maker/package_format.h"

#include <algorithm>
#include <cstring>

namespace package {

uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readLe32(const uint8_t* p) {
  // Each byte is widened before its shift; as a promoted signed int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void writeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A wrong magic rejects nothing here: the other fields are filled in regardless, so test magicOk
// before using the counts.
Header readHeader(const uint8_t* sector) {
  Header h;
  h.magicOk = std::memcmp(sector + kHeaderMagic, kMagic, sizeof kMagic) == 0;
  h.version[0] = sector[kHeaderVersion];
  h.version[1] = sector[kHeaderVersion + 1];
  h.directorySectors = readLe16(sector + kHeaderDirectorySectors);
  h.primarySectors = readLe16(sector + kHeaderPrimarySectors);
  h.extendedSectors = readLe32(sector + kHeaderExtendedSectors);
  return h;
}

void writeHeader(uint8_t* sector, const Header& header) {
  std::memset(sector, 0, kSectorSize);
  std::memcpy(sector + kHeaderMagic, kMagic, sizeof kMagic);
  sector[kHeaderVersion] = header.version[0];
  sector[kHeaderVersion + 1] = header.version[1];
  writeLe16(sector + kHeaderDirectorySectors, header.directorySectors);
  writeLe16(sector + kHeaderPrimarySectors, header.primarySectors);
  writeLe32(sector + kHeaderExtendedSectors, header.extendedSectors);
}

// Dropping what follows each sector's payload lets an entry that straddles two sectors be read in
// one piece. The tags are not compared.
std::vector<uint8_t> unpackDirectory(const uint8_t* sectors, size_t count) {
  std::vector<uint8_t> stream(count * kSectorPayload);
  for (size_t i = 0; i < count; ++i)
    std::memcpy(stream.data() + i * kSectorPayload, sectors + i * kSectorSize, kSectorPayload);
  return stream;
}

// count must cover the stream, as directorySectorsFor computes it; bytes beyond that are left out.
// The tag keeps the low 16 bits of the sector number, so sector 65536 is tagged 0.
std::vector<uint8_t> packDirectory(const std::vector<uint8_t>& stream, size_t count,
                                   uint32_t firstSector) {
  std::vector<uint8_t> sectors(count * kSectorSize, 0);
  for (size_t i = 0; i < count; ++i) {
    size_t from = i * kSectorPayload;
    // Also keeps the subtraction below from wrapping. Sectors past the stream stay zero up to
    // their tag, which supplies the end marker.
    if (from < stream.size())
      std::memcpy(sectors.data() + i * kSectorSize, stream.data() + from,
                  std::min<size_t>(kSectorPayload, stream.size() - from));
    writeLe16(sectors.data() + i * kSectorSize + kDirectoryTag,
              static_cast<uint16_t>(firstSector + i));
  }
  return sectors;
}

// On failure entries comes back empty and error says where; on success error is left as it was.
bool parseDirectory(const uint8_t* stream, size_t length, std::vector<PackageEntry>& entries,
                    std::string& error) {
  entries.clear();
  if (length == 0) return true;  // no directory sectors: nothing in the package
  size_t offset = 0;
  for (size_t index = 0;; ++index) {
    const std::string where =
        "directory entry " + std::to_string(index) + " at offset " + std::to_string(offset);
    if (offset >= length) {
      error = where + ": the directory runs past its sectors without an end marker";
      entries.clear();
      return false;
    }
    const uint8_t l = stream[offset + kEntryLength];
    if (l == 0) return true;
    if (l < kMinEntryLength) {
      error = where + ": length " + std::to_string(l) + " is below " +
              std::to_string(kMinEntryLength);
      entries.clear();
      return false;
    }
    // The length byte leaves out the entry's first two bytes: a length of 30 means 32 bytes to
    // step over.
    const size_t entryBytes = size_t{l} + 2;
    if (entryBytes > length - offset) {
      error = where + ": the entry runs past the directory sectors";
      entries.clear();
      return false;
    }
    const uint8_t* e = stream + offset;
    // What the fixed fields leave over. The minimum length checked above must be at least
    // kEntryName - 2, or this would wrap.
    const size_t nameField = l - (kEntryName - 2);
    const uint8_t* nameStart = e + kEntryName;
    const void* nul = std::memchr(nameStart, 0, nameField);
    if (!nul) {
      error = where + ": the name has no terminating zero";
      entries.clear();
      return false;
    }
    PackageEntry entry;
    entry.flags = e[kEntryFlags];
    entry.startSector = readLe32(e + kEntryStart);
    entry.size = readLe32(e + kEntrySize);
    entry.extra = readLe32(e + kEntryExtra);
    entry.name.assign(reinterpret_cast<const char*>(nameStart),
                      static_cast<const uint8_t*>(nul) - nameStart);
    entries.push_back(std::move(entry));
    offset += entryBytes;
  }
}

bool checkMemberBounds(const std::vector<PackageEntry>& entries, uint64_t fileSize,
                       std::string& error) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackageEntry& e = entries[i];
    // Computed in 64 bits so that large values cannot wrap. With 512-byte sectors, start 4 and
    // size 1000 end at 3048, which a file of 3048 bytes just holds.
    const uint64_t end = uint64_t{e.startSector} * kSectorSize + e.size;
    const char* fault = nullptr;
    if (e.startSector > kMaxStartSector) fault = "starts beyond 2 GiB";
    else if (e.size > kMaxMemberSize) fault = "is 2 GiB or larger";
    else if (end > fileSize) fault = "lies past the end of the file";
    if (fault) {
      error = "member " + std::to_string(i) + " \"" + e.name + "\" " + fault;
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> encodeEntry(const PackageEntry& entry) {
  // Must fit the single length byte, which limits how long a name may be. Bytes after the name
  // stay zero.
  const size_t l = entry.name.size() + kEntryName + kEntryNameSlack - 2;
  std::vector<uint8_t> bytes(l + 2, 0);
  bytes[kEntryLength] = static_cast<uint8_t>(l);
  bytes[kEntryFlags] = entry.flags;
  writeLe32(bytes.data() + kEntryStart, entry.startSector);
  writeLe32(bytes.data() + kEntrySize, entry.size);
  writeLe32(bytes.data() + kEntryExtra, entry.extra);
  std::memcpy(bytes.data() + kEntryName, entry.name.data(), entry.name.size());
  return bytes;
}

uint32_t directorySectorsFor(size_t streamBytes) {
  // The extra 1 reserves the end marker, then the division rounds up: an empty stream takes one
  // sector, and one of exactly kSectorPayload bytes takes two.
  return static_cast<uint32_t>((streamBytes + 1 + kSectorPayload - 1) / kSectorPayload);
}

}  // namespace package
