/*
 * Turns the package's header and directory from sectors into structs and back, and judges whether
 * a package fits a boot area. On the way in, unpackDirectory yields one contiguous stream, which
 * parseDirectory walks entry by entry before it checks the members against the file size. On the
 * way out, encodeEntry makes the pieces of a stream, directorySectorsFor says how many sectors it
 * needs, and packDirectory pads and tags them. No state is kept between calls, and the checks give
 * their reasons as text.
 */
#include "formats/package_format.h"

#include <algorithm>
#include <cstring>

#include "formats/le_bytes.h"

namespace package {

// A wrong magic is only recorded in magicOk, and the other fields are filled regardless;
// bootAreaRefusal is what acts on it.
Header readHeader(const uint8_t* sector) {
  Header h;
  h.magicOk = std::memcmp(sector + kHeaderMagic, kMagic, sizeof kMagic) == 0;
  h.version[0] = sector[kHeaderVersion];
  h.version[1] = sector[kHeaderVersion + 1];
  h.directorySectors = le::get16(sector + kHeaderDirectorySectors);
  h.primarySectors = le::get16(sector + kHeaderPrimarySectors);
  h.extendedSectors = le::get32(sector + kHeaderExtendedSectors);
  return h;
}

void writeHeader(uint8_t* sector, const Header& header) {
  // Bytes that no field covers must be zero, so the sector is cleared before anything is stored.
  // header.magicOk is not consulted: the magic is written in any case.
  std::memset(sector, 0, kSectorSize);
  std::memcpy(sector + kHeaderMagic, kMagic, sizeof kMagic);
  sector[kHeaderVersion] = header.version[0];
  sector[kHeaderVersion + 1] = header.version[1];
  le::put16(sector + kHeaderDirectorySectors, header.directorySectors);
  le::put16(sector + kHeaderPrimarySectors, header.primarySectors);
  le::put32(sector + kHeaderExtendedSectors, header.extendedSectors);
}

std::vector<uint8_t> unpackDirectory(const uint8_t* sectors, size_t count) {
  std::vector<uint8_t> stream(sectors, sectors + count * kSectorSize);
  // Unpacking happens in place and leaves stale bytes behind the stream; the resize cuts them off.
  // Two sectors go from 1024 bytes to 1020.
  packing::unpackSectors(stream.data(), static_cast<uint32_t>(count));
  stream.resize(count * kSectorPayload);
  return stream;
}

std::vector<uint8_t> packDirectory(const std::vector<uint8_t>& stream, size_t count,
                                   uint32_t firstSector) {
  std::vector<uint8_t> sectors(count * kSectorSize, 0);
  // Stream bytes beyond count × 510 are dropped, so count has to come from directorySectorsFor or
  // be larger.
  const size_t used = std::min(stream.size(), count * kSectorPayload);
  std::copy_n(stream.begin(), used, sectors.begin());
  packing::packSectors(sectors.data(), static_cast<uint32_t>(count), static_cast<uint32_t>(used),
                       firstSector);
  return sectors;
}

namespace {

bool checkMemberBounds(const std::vector<PackageEntry>& entries, uint64_t fileSize,
                       std::string& error) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackageEntry& e = entries[i];
    // Computed in 64 bits because a high start sector times 512 exceeds 32 bits. A member may end
    // exactly at fileSize.
    const uint64_t end = uint64_t{e.startSector} * kSectorSize + e.size;
    const char* fault = nullptr;
    if (e.size > kMaxMemberSize) fault = "is 2 GiB or larger";
    else if (end > fileSize) fault = "lies past the end of the file";
    if (fault) {
      error = "member " + std::to_string(i) + " \"" + e.name + "\" " + fault;
      return false;
    }
  }
  return true;
}

bool walkDirectory(const uint8_t* stream, size_t length, std::vector<PackageEntry>& entries,
                   std::string& error) {
  if (length == 0) return true;  // no directory sectors: nothing in the package
  size_t offset = 0;
  for (size_t index = 0;; ++index) {
    const std::string where =
        "directory entry " + std::to_string(index) + " at offset " + std::to_string(offset);
    // Checked before the length byte is read. A stream filled to its last byte with entries
    // therefore fails here: the end marker needs a byte of its own.
    if (offset >= length) {
      error = where + ": the directory runs past its sectors without an end marker";
      return false;
    }
    const uint8_t l = stream[offset + kEntryLength];
    if (l == 0) return true;
    // From 13 up, the fixed fields are covered and nameField below is at least 1, so its
    // subtraction cannot wrap.
    if (l < kMinEntryLength) {
      error = where + ": length " + std::to_string(l) + " is below " +
              std::to_string(kMinEntryLength);
      return false;
    }
    const size_t entryBytes = size_t{l} + 2;
    // Compared with the remainder, which cannot wrap since offset is below length here.
    if (entryBytes > length - offset) {
      error = where + ": the entry runs past the directory sectors";
      return false;
    }
    const uint8_t* e = stream + offset;
    // The length byte does not count 2 of the entry's bytes, hence 12 and not 14. With L = 20 the
    // entry takes 22 bytes and the name field is the last 8.
    const size_t nameField = l - (kEntryName - 2);
    const uint8_t* nameStart = e + kEntryName;
    const void* nul = std::memchr(nameStart, 0, nameField);
    if (!nul) {
      error = where + ": the name has no terminating zero";
      return false;
    }
    PackageEntry entry;
    entry.flags = e[kEntryFlags];
    entry.startSector = le::get32(e + kEntryStart);
    entry.size = le::get32(e + kEntrySize);
    entry.extra = le::get32(e + kEntryExtra);
    entry.name.assign(reinterpret_cast<const char*>(nameStart),
                      static_cast<const uint8_t*>(nul) - nameStart);
    entries.push_back(std::move(entry));
    offset += entryBytes;
  }
}

}  // namespace

bool parseDirectory(const uint8_t* stream, size_t length, uint64_t fileSize,
                    std::vector<PackageEntry>& entries, std::string& error) {
  entries.clear();
  if (walkDirectory(stream, length, entries, error) &&
      checkMemberBounds(entries, fileSize, error))
    return true;
  // The walk may have appended entries before the fault, so they are removed: a caller never gets
  // a partial list.
  entries.clear();
  return false;
}

uint64_t directoryEnd(const Header& header) {
  return (1 + uint64_t{header.directorySectors}) * kSectorSize;
}

uint64_t areaBytes(const Header& header) {
  const uint64_t sectors = uint64_t{header.primarySectors} + header.extendedSectors;
  // Rounds up to whole granules: P = 100 and E = 200 make 300 sectors, which become 512, or 262144
  // bytes.
  return (sectors + kAreaGranule - 1) / kAreaGranule * kAreaGranule * kSectorSize;
}

std::string bootAreaRefusal(const Header& header, uint64_t fileSize, uint64_t tableStart,
                            uint64_t headEnd, uint64_t room) {
  // Comes first because the later checks rely on header fields, which mean nothing if the file
  // ends before them.
  if (fileSize < directoryEnd(header))
    return "the file ends inside its header or directory (" + std::to_string(fileSize) +
           " bytes, " + std::to_string(directoryEnd(header)) + " needed)";
  if (!header.magicOk) return "no \"FBAR\" magic";
  if (header.version[0] != kVersion[0] || header.version[1] != kVersion[1])
    return "format version " + std::to_string(header.version[0]) + "." +
           std::to_string(header.version[1]) + ", the loader needs " + std::to_string(kVersion[0]) +
           "." + std::to_string(kVersion[1]);
  const uint64_t tableEnd = tableStart + header.directorySectors;
  if (tableEnd > headEnd)
    return "a directory of " + std::to_string(header.directorySectors) +
           " sectors makes a file table up to sector " + std::to_string(tableEnd) +
           ", past sector " + std::to_string(headEnd) + " where the first partition starts";
  constexpr uint64_t kMiB = 1048576;
  // Members that would fill the room exactly are refused too. In the text the need is rounded up
  // to MiB and the room down, so the need never looks smaller than the room.
  if (areaBytes(header) >= room)
    return "the members need " + std::to_string(areaBytes(header)) + " bytes (" +
           std::to_string((areaBytes(header) + kMiB - 1) / kMiB) + " MiB) of boot area, the room is " +
           std::to_string(room) + " bytes (" + std::to_string(room / kMiB) + " MiB)";
  return std::string();
}

std::vector<uint8_t> encodeEntry(const PackageEntry& entry) {
  // A 6-character name gives L = 20 and 22 bytes in total. The longest allowed name, 239, gives
  // 253, which still fits the length byte; much longer ones would be cut by the cast.
  const size_t l = entry.name.size() + kEntryName + kEntryNameSlack - 2;
  std::vector<uint8_t> bytes(l + 2, 0);
  bytes[kEntryLength] = static_cast<uint8_t>(l);
  bytes[kEntryFlags] = entry.flags;
  le::put32(bytes.data() + kEntryStart, entry.startSector);
  le::put32(bytes.data() + kEntrySize, entry.size);
  le::put32(bytes.data() + kEntryExtra, entry.extra);
  std::memcpy(bytes.data() + kEntryName, entry.name.data(), entry.name.size());
  return bytes;
}

uint32_t directorySectorsFor(size_t streamBytes) {
  // The added 1 is the end marker, which packDirectory's zero padding supplies. 509 bytes need one
  // sector, 510 need two, and an empty stream still needs one.
  return static_cast<uint32_t>((streamBytes + 1 + kSectorPayload - 1) / kSectorPayload);
}

}  // namespace package
