#pragma once
// The package file ZQV: a sector archive. Sector 0 is the header, sectors
// 1..D the directory (510 bytes of directory stream per sector, then a 2-byte
// tag), then the members, each whole and uncompressed at a sector boundary.
// Every offset of the format lives here, and the one directory parser; the
// package reader, the boot-area writer and vostrel-pack all use them.
//
// What a reader accepts. The directory is checked whole by parseDirectory
// for every reader alike. The header is not: a file that does not carry the
// magic and the loader's version, or that ends inside its header or
// directory (the missing bytes read as zero), still opens and lists, and its
// members can be extracted, since nothing of that needs the header beyond D.
// Only laying the package into a boot area needs the rest, because the
// loader checks the version and boots what the header's area sizes bound:
// bootAreaRefusal refuses such a file, before a make writes anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sector_packing.h"

struct PackageEntry {
  uint8_t flags = 0;        // bit 0: extended-only; bit 1: boot member
  uint32_t startSector = 0;
  uint32_t size = 0;        // used as signed
  uint32_t extra = 0;       // bytes 10..13, carried into the boot-area file table
  std::string name;
};

namespace package {

// The directory sectors are packed like the boot area's structures.
constexpr uint32_t kSectorSize = packing::kSectorBytes;
constexpr uint32_t kSectorPayload = packing::kPayload;  // directory bytes per sector; the tag follows

// Header, sector 0.
constexpr size_t kHeaderMagic = 0;              // 4 characters "FBAR"
constexpr size_t kHeaderVersion = 4;            // 2 bytes, must match the loader's
constexpr size_t kHeaderDirectorySectors = 8;   // uint16 D
constexpr size_t kHeaderPrimarySectors = 10;    // uint16 P
constexpr size_t kHeaderExtendedSectors = 12;   // uint32 E
constexpr char kMagic[4] = {'F', 'B', 'A', 'R'};
constexpr uint8_t kVersion[2] = {1, 6};

// Directory sector: the tag after the payload holds the low 16 bits of the
// sector's number in the file.
constexpr size_t kDirectoryTag = packing::kTag;  // uint16

// Directory entry.
constexpr size_t kEntryLength = 0;   // uint8 L; the entry takes L + 2 bytes; 0 ends the stream
constexpr size_t kEntryFlags = 1;    // uint8
constexpr size_t kEntryStart = 2;    // uint32 start sector
constexpr size_t kEntrySize = 6;     // uint32 size in bytes
constexpr size_t kEntryExtra = 10;   // uint32 carried value
constexpr size_t kEntryName = 14;    // L - 12 bytes: the name, NUL-terminated
constexpr size_t kEntryNameSlack = 2;  // the name field holds name + NUL + one spare zero
constexpr uint8_t kMinEntryLength = 13;  // a name field of at least its NUL

constexpr uint8_t kFlagExtendedOnly = 0x01;
constexpr uint8_t kFlagBoot = 0x02;

// A member starts anywhere a 32-bit sector number reaches (its offset is
// taken in 64 bits) and is smaller than 2 GiB (the size is read as signed).
constexpr uint32_t kMaxStartSector = 0xFFFFFFFFu;
constexpr uint32_t kMaxMemberSize = 0x7FFFFFFFu;

// The boot-area file table takes an entry of name length + 16 bytes and no
// more than 255, so longer names could never be laid onto a stick.
constexpr size_t kMaxNameLength = 255 - 16;

// The boot-area writer counts P + E in steps of this many sectors.
constexpr uint64_t kAreaGranule = 256;

struct Header {
  uint8_t version[2] = {0, 0};
  uint16_t directorySectors = 0;  // D
  uint16_t primarySectors = 0;    // P
  uint32_t extendedSectors = 0;   // E
  bool magicOk = false;
};

Header readHeader(const uint8_t* sector);  // 512 bytes
void writeHeader(uint8_t* sector, const Header& header);  // fills all 512 bytes; sets "FBAR"

// The directory stream of `sectors` (count × 512 bytes): the payloads one
// after another, the tags dropped.
std::vector<uint8_t> unpackDirectory(const uint8_t* sectors, size_t count);
// The reverse: count sectors, the stream zero-padded, each tagged with its
// sector number (firstSector + i).
std::vector<uint8_t> packDirectory(const std::vector<uint8_t>& stream, size_t count,
                                   uint32_t firstSector);

// The one directory parser. Walks a directory stream of a file of fileSize
// bytes. False with a reason in `error` (entries left empty) when an entry is
// shorter than its fixed fields, runs past the stream or has no terminating
// zero in its name field, when the stream has no end marker, or when a
// member does not lie whole inside the file or is 2 GiB or larger; an empty
// stream is an empty directory. Reads nothing outside stream[0, length).
bool parseDirectory(const uint8_t* stream, size_t length, uint64_t fileSize,
                    std::vector<PackageEntry>& entries, std::string& error);

// Bytes of a file that holds the header and the directory whole.
uint64_t directoryEnd(const Header& header);

// P + E rounded up to kAreaGranule sectors, in bytes: what the package's
// files take behind the data partition.
uint64_t areaBytes(const Header& header);

// Why a package file of fileSize bytes with this header cannot be laid into a
// boot area whose head (boot records and loader, then a file table of D
// sectors from sector tableStart) must end before sector headEnd, where the
// first partition starts, and whose files get `room` bytes behind the data
// partition; empty when it fits.
std::string bootAreaRefusal(const Header& header, uint64_t fileSize, uint64_t tableStart,
                            uint64_t headEnd, uint64_t room);

// One entry in the stream form (L = name length + 14). The caller checks the
// name length against kMaxNameLength.
std::vector<uint8_t> encodeEntry(const PackageEntry& entry);

// Directory sectors needed for the entries plus the end marker (at least 1).
uint32_t directorySectorsFor(size_t streamBytes);

}  // namespace package
