// libFuzzer target: the package directory parser on arbitrary package files.
// The input is the file: header sector, directory sectors, member data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/package_format.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What the reader sees: missing bytes read as zero.
  uint8_t header[package::kSectorSize] = {};
  if (size) std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  const package::Header h = package::readHeader(header);

  // Sectors beyond the input are all zero, so a directory longer than the
  // input parses exactly as one that ends a sector after it.
  const size_t available = size > package::kSectorSize ? size - package::kSectorSize : 0;
  size_t dirSectors = h.directorySectors;
  const size_t cap = available / package::kSectorSize + 1;
  if (dirSectors > cap) dirSectors = cap;
  std::vector<uint8_t> sectors(dirSectors * package::kSectorSize, 0);
  if (!sectors.empty() && available)
    std::memcpy(sectors.data(), data + (size - available),
                available < sectors.size() ? available : sectors.size());

  const std::vector<uint8_t> stream = package::unpackDirectory(sectors.data(), dirSectors);
  std::vector<PackageEntry> entries;
  std::string error;
  if (!package::parseDirectory(stream.data(), stream.size(), size, entries, error)) {
    check(entries.empty() && !error.empty());
    return 0;
  }

  // What was read must survive being written again and read back. The writer
  // takes one spare byte after the name, so the longest names read (an L of
  // 255 with a single NUL) cannot be written again.
  std::vector<uint8_t> again;
  for (const PackageEntry& e : entries) {
    check(e.name.size() <= 255 - package::kMinEntryLength &&
          e.name.find('\0') == std::string::npos);
    if (e.name.size() + package::kEntryName > 255) return 0;
    const std::vector<uint8_t> bytes = package::encodeEntry(e);
    again.insert(again.end(), bytes.begin(), bytes.end());
  }
  const uint32_t count = package::directorySectorsFor(again.size());
  const std::vector<uint8_t> packed = package::packDirectory(again, count, 1);
  const std::vector<uint8_t> reread = package::unpackDirectory(packed.data(), count);
  std::vector<PackageEntry> back;
  check(package::parseDirectory(reread.data(), reread.size(), size, back, error));
  check(back.size() == entries.size());
  for (size_t i = 0; i < back.size(); ++i)
    check(back[i].name == entries[i].name && back[i].flags == entries[i].flags &&
          back[i].startSector == entries[i].startSector && back[i].size == entries[i].size &&
          back[i].extra == entries[i].extra);
  return 0;
}
