/*
 * Serves members of a sector archive from one open file. open() loads and parses the directory,
 * and later lookups work on that parsed copy. Extraction by path first checks the name, then
 * creates the folders and the output file and hands over to the overload taking a handle, which
 * copies the member piece by piece through read(). Failures come back as false or 0, with the
 * reason in platform::lastError().
 */
#include "disk/package_reader.h"

#include <memory>

#include "platform/error.h"

namespace {

constexpr size_t kCopyChunk = 1048576;  // members move in 1 MiB pieces, never whole

// Creates the folder a path lies in, and its missing parents first. The path
// is cut after its last backslash; a path without one has nothing to create.
bool createParentDirectories(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  const size_t cut = p.rfind('\\');
  if (cut == std::string::npos) return false;
  const std::string dir = p.substr(0, cut + 1);
  // The recursion stops at the first ancestor that exists. For "C:\a\b\f.bin" with only "C:\"
  // present, it tries "C:\a\b\", then "C:\a\", finds "C:\", and creates the two folders on the way
  // back.
  if (platform::fileExists(dir)) return true;
  if (!createParentDirectories(dir.substr(0, dir.size() - 1))) return false;
  return platform::createDirectory(dir);
}

// Brings a requested name to the form compared with the directory: "Docs\Read.TXT" becomes
// "docs/read.txt". Only ASCII letters are folded; other bytes pass unchanged.
std::string memberKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

bool PackageReader::open(const std::string& openPath, const std::string& shownName) {
  // Dropping the old state first means a failed open leaves an empty reader, not the previous
  // package.
  file.close();
  path.clear();
  head = package::Header();
  directory.clear();
  const std::string& packagePath = shownName.empty() ? openPath : shownName;

  platform::ReadOnlyFile opened = platform::ReadOnlyFile::open(openPath);
  if (!opened.isOpen()) {
    // The layer names what it opened; the user knows the file by their name.
    std::string why = platform::lastError();
    // The search resumes after the inserted name, so a shown name that itself contains openPath is
    // not replaced again without end.
    for (size_t at = why.find(openPath); !shownName.empty() && at != std::string::npos;
         at = why.find(openPath, at + shownName.size()))
      why.replace(at, openPath.size(), shownName);
    platform::setLastError("package: " + why, platform::lastErrorKind());
    return false;
  }
  // What the file does not hold reads as zero.
  size_t got = 0;
  uint8_t header[package::kSectorSize] = {};
  if (!opened.readAt(0, header, sizeof header, &got)) return false;
  const package::Header h = package::readHeader(header);
  std::vector<uint8_t> sectors(size_t{h.directorySectors} * package::kSectorSize, 0);
  if (!opened.readAt(package::kSectorSize, sectors.data(), sectors.size(), &got)) return false;
  const std::vector<uint8_t> stream = package::unpackDirectory(sectors.data(), h.directorySectors);

  std::vector<PackageEntry> entries;
  std::string error;
  if (!package::parseDirectory(stream.data(), stream.size(), opened.size(), entries, error)) {
    platform::setLastError("package " + packagePath + ": " + error);
    return false;
  }
  // The members are filled only here, once the directory has parsed; until then everything sits in
  // locals.
  file = std::move(opened);
  path = packagePath;
  head = h;
  directory = std::move(entries);
  return true;
}

bool PackageReader::read(uint64_t offset, void* into, size_t bytes) {
  size_t got = 0;
  if (!file.readAt(offset, into, bytes, &got)) {
    platform::prefixLastError("package " + path + ": ");
    return false;
  }
  // With offset 1000, 512 bytes asked and 100 read, the reason says the file ends at byte 1100 and
  // 1512 were to be read.
  if (got != bytes) {
    platform::setLastError("package " + path + " is cut short: it ends at byte " +
                           std::to_string(offset + got) + ", " + std::to_string(offset + bytes) +
                           " were to be read");
    return false;
  }
  return true;
}

uint64_t PackageReader::extract(const std::string& memberName, const std::string& destination) {
  if (!isOpen()) {
    platform::setLastError("package " + path + " is not open");
    return 0;
  }
  const std::string key = memberKey(memberName);
  bool found = false;
  // The name is checked before the destination is opened, because CreateAlways would empty an
  // existing file even for a member that is not there.
  for (const PackageEntry& e : directory) found = found || e.name == key;
  if (!found) {
    platform::setLastError("package " + path + " has no member \"" + key + "\"");
    return 0;
  }
  // The result is not tested: a bare file name also gives false, and a folder that is really
  // missing shows when the open fails.
  createParentDirectories(destination);
  platform::FileHandle out =
      platform::FileHandle::open(destination, platform::FileCreation::CreateAlways, true);
  if (!out.isOpen()) return 0;  // the layer has said why
  return extract(memberName, out, destination);
}

uint64_t PackageReader::extract(const std::string& memberName, platform::FileHandle& out,
                                const std::string& destinationName) {
  const std::string key = memberKey(memberName);
  const PackageEntry* entry = nullptr;
  for (const PackageEntry& e : directory)
    if (e.name == key) {
      entry = &e;
      break;
    }
  if (!entry) {
    platform::setLastError("package " + path + " has no member \"" + key + "\"");
    return 0;
  }
  if (!isOpen() || !out.isOpen()) {
    platform::setLastError("package " + path + " or " + destinationName + " is not open");
    return 0;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  uint64_t offset = uint64_t{entry->startSector} * package::kSectorSize;
  uint64_t left = entry->size;
  while (left > 0) {
    // A member of 2500000 bytes moves as 1048576, 1048576 and 402848.
    const uint32_t chunk = static_cast<uint32_t>(left < kCopyChunk ? left : kCopyChunk);
    if (!read(offset, buffer.get(), chunk)) {
      platform::prefixLastError("member \"" + key + "\": ");
      return 0;
    }
    uint32_t written = 0;
    if (!out.write(buffer.get(), chunk, &written)) return 0;  // the layer has said why
    if (written != chunk) {
      platform::setLastError("write to " + destinationName + " fell short");
      return 0;
    }
    offset += chunk;
    left -= chunk;
  }
  out.close();
  // An empty member returns 0 just as a failure does, so the reason is set to tell the caller
  // which it was.
  if (entry->size == 0) platform::setLastError("member \"" + key + "\" is empty");
  return entry->size;
}
