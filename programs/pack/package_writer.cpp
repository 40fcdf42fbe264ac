/*
 * Turns a list of host files into one package: a header sector, the directory, then the members'
 * bytes, each member padded to a whole sector. layoutPackage checks names and sizes and fixes the
 * start sectors without touching the output. writePackage then follows that layout and needs the
 * same members in the same order, because it pairs them with the layout's entries by index. The
 * sources are opened again for the copy, so sizes and positions are checked once more while
 * writing.
 */
#include "programs/pack/package_writer.h"

#include <cstring>
#include <memory>
#include <set>

#include "disk/bootcode/boot_area_image.h"
#include "disk/layout_constants.h"
#include "platform/error.h"
#include "platform/files.h"

namespace {

// Members are copied in pieces of this size, so memory use does not grow with the member. It must
// stay at least a sector long, since the padding is written from the same buffer.
constexpr size_t kCopyChunk = 1048576;

// Division rounded up: 5120 bytes take 10 sectors at 512 bytes each but 11 at 510.
uint64_t sectorsFor(uint64_t bytes, uint32_t payload) { return (bytes + payload - 1) / payload; }

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The empty test has to stay first, because front() on an empty string is undefined. The first
// fault found is the one reported, and error is left alone when the name is good.
bool checkName(const std::string& name, std::string& error) {
  const char* fault = nullptr;
  if (name.empty()) fault = "is empty";
  else if (name.front() == '/') fault = "begins with \"/\"";
  else if (name.find('\\') != std::string::npos) fault = "holds a backslash (use \"/\")";
  else if (lowerAscii(name) != name) fault = "holds capitals (the reader finds only lower-case names)";
  else if (name.find('\0') != std::string::npos) fault = "holds a zero byte";
  else if (name.size() > package::kMaxNameLength)
    fault = "is longer than 239 bytes (the boot-area file table cannot hold it)";
  if (fault) error = "member name \"" + name + "\" " + fault;
  return fault == nullptr;
}

}  // namespace

// On failure layout may be partly filled, so it is usable only after a true return.
bool layoutPackage(const std::vector<PackMember>& members, PackLayout& layout, std::string& error) {
  layout = PackLayout();
  std::set<std::string> seen;
  uint64_t streamBytes = 0;
  for (const PackMember& m : members) {
    if (!checkName(m.name, error)) return false;
    if (!seen.insert(lowerAscii(m.name)).second) {
      error = "member name \"" + m.name + "\" is given twice";
      return false;
    }
    uint64_t size = 0;
    if (!platform::regularFileSize(m.sourcePath, &size)) {
      error = platform::lastError();
      return false;
    }
    if (size == 0) {
      error = m.sourcePath + ": empty (an empty member reads back as a failed extraction)";
      return false;
    }
    if (size > package::kMaxMemberSize) {
      error = m.sourcePath + ": 2 GiB or larger, too big for a member";
      return false;
    }
    PackageEntry e;
    e.name = m.name;
    e.flags = m.flags;
    e.extra = m.value;
    e.size = static_cast<uint32_t>(size);
    layout.entries.push_back(e);
    // Start sectors are not known yet, as they depend on the directory's size. Measuring now
    // relies on an entry encoding to the same length once its start sector is filled in.
    streamBytes += package::encodeEntry(e).size();
  }

  const uint32_t dirSectors = package::directorySectorsFor(streamBytes);
  if (dirSectors > 0xFFFF) {
    error = "too many members for the directory";
    return false;
  }

  // Sector 0 is the header and the directory follows. With 2 directory sectors the first member
  // starts at sector 3, and if it has 1000 bytes the next starts at 5.
  uint64_t next = 1 + dirSectors;
  uint64_t primary = bootcode::kTableSector + dirSectors;
  uint64_t extended = 0;
  for (PackageEntry& e : layout.entries) {
    // Tested before the cast below, which would otherwise cut the number short.
    if (next > package::kMaxStartSector) {
      error = "member \"" + e.name + "\" would start beyond what 32-bit sector numbers reach";
      return false;
    }
    e.startSector = static_cast<uint32_t>(next);
    next += sectorsFor(e.size, package::kSectorSize);
    // A boot member that is marked extended or is over the limit still keeps its boot flag; only
    // the area it is counted in changes.
    const bool inPrimary = (e.flags & package::kFlagBoot) &&
                           !(e.flags & package::kFlagExtendedOnly) &&
                           e.size <= kPrimaryBootMemberLimit;
    if (inPrimary) primary += sectorsFor(e.size, package::kSectorPayload);
    else extended += sectorsFor(e.size, package::kSectorSize);
  }
  // The header field is 16 bits wide, so a larger sum would be truncated by the cast below.
  if (primary > 0xFFFF) {
    error = "the boot members are too big for the primary area";
    return false;
  }
  layout.header.version[0] = package::kVersion[0];
  layout.header.version[1] = package::kVersion[1];
  layout.header.directorySectors = static_cast<uint16_t>(dirSectors);
  layout.header.primarySectors = static_cast<uint16_t>(primary);
  layout.header.extendedSectors = static_cast<uint32_t>(extended);
  layout.header.magicOk = true;
  // The package must fit the boot area of a made stick: its file table in
  // front of the data partition, its members behind it.
  const std::string refusal =
      package::bootAreaRefusal(layout.header, next * package::kSectorSize, bootcode::kTableSector,
                               kFirstPartitionStart / package::kSectorSize, kMemberRoom);
  // By now next is the sector after the last member, so the size passed above is the length of the
  // finished file. An empty answer means it fits.
  if (!refusal.empty()) {
    error = "a made stick cannot hold this package: " + refusal;
    return false;
  }
  return true;
}

bool writePackage(const std::vector<PackMember>& members, const PackLayout& layout,
                  const std::string& outPath, std::string& error) {
  // The output grows under this name beside the target, so a run that fails midway leaves an
  // existing package at outPath as it was.
  const std::string partPath = outPath + ".part";
  // Wide names on Windows: every file goes through the platform layer.
  platform::FileHandle out = platform::FileHandle::open(partPath, platform::FileCreation::CreateAlways, true);
  if (!out.isOpen()) {
    error = platform::lastError();
    return false;
  }
  // The reason is stored before the cleanup, whose calls may set an error of their own. The file
  // is closed first because Windows does not normally delete an open one.
  auto fail = [&](const std::string& why) {
    error = why;
    out.close();
    platform::deleteFile(partPath);
    return false;
  };
  // A short write sets the last error itself, so callers can report platform::lastError() after
  // either kind of failure.
  auto put = [&](const void* data, size_t bytes) {
    uint32_t moved = 0;
    if (!out.write(data, static_cast<uint32_t>(bytes), &moved)) return false;
    if (moved != bytes) platform::setLastError(partPath + ": short write");
    return moved == bytes;
  };

  uint8_t header[package::kSectorSize];
  package::writeHeader(header, layout.header);
  std::vector<uint8_t> stream;
  for (const PackageEntry& e : layout.entries) {
    std::vector<uint8_t> bytes = package::encodeEntry(e);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  const std::vector<uint8_t> directory =
      package::packDirectory(stream, layout.header.directorySectors, 1);
  if (!put(header, sizeof header) || !put(directory.data(), directory.size()))
    return fail(platform::lastError());
  uint64_t written = sizeof header + directory.size();

  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  for (size_t i = 0; i < members.size(); ++i) {
    const PackageEntry& e = layout.entries[i];
    // Catches a layout and an output that disagree, such as a directory of another length than
    // planned. With 2 directory sectors, 512 + 1024 bytes are written, which is sector 3.
    if (written != static_cast<uint64_t>(e.startSector) * package::kSectorSize)
      return fail("internal: member \"" + e.name + "\" out of place");
    platform::ReadOnlyFile in = platform::ReadOnlyFile::open(members[i].sourcePath);
    if (!in.isOpen()) return fail(platform::lastError());
    // Counts down from the measured size, so a source that has grown since is copied only up to
    // that size, and one that has shrunk fails below.
    uint64_t left = e.size;
    uint64_t at = 0;
    while (left > 0) {
      const size_t chunk = left < kCopyChunk ? static_cast<size_t>(left) : kCopyChunk;
      size_t got = 0;
      if (!in.readAt(at, buffer.get(), chunk, &got)) return fail(platform::lastError());
      if (got != chunk) return fail(members[i].sourcePath + ": shorter than when it was measured");
      if (!put(buffer.get(), chunk)) return fail(platform::lastError());
      left -= chunk;
      at += chunk;
      written += chunk;
    }
    // The outer remainder turns a full sector of padding into none: 1000 bytes get 24, 1024 get 0.
    const size_t pad = (package::kSectorSize - e.size % package::kSectorSize) % package::kSectorSize;
    std::memset(buffer.get(), 0, pad);
    if (pad && !put(buffer.get(), pad)) return fail(platform::lastError());
    written += pad;
  }
  out.close();
  if (!platform::renameFile(partPath, outPath)) {
    error = platform::lastError();
    platform::deleteFile(partPath);
    return false;
  }
  return true;
}
