/*
 * Opens a sector archive, keeps its directory in memory and copies single members out to files.
 * open() has to succeed first: it fills the path and the directory in which extract() looks a name
 * up. The package is reopened by path for each extraction, so no file handle stays open between
 * calls.
 */
#include "maker/package_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kCopyChunk = 1048576;  // members move in 1 MiB pieces, never whole

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads up to `bytes`; what the file does not hold stays as it was (zero).
size_t readSome(std::FILE* f, uint8_t* into, size_t bytes) {
  return std::fread(into, 1, bytes, f);
}

// Creates the folder a path lies in, and its missing parents first. The path
// is cut after its last backslash; a path without one has nothing to create.
bool createParentDirectories(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  const size_t cut = p.rfind('\\');
  if (cut == std::string::npos) return false;
  const std::string dir = p.substr(0, cut + 1);
  if (platform::fileExists(dir)) return true;
  if (!createParentDirectories(dir.substr(0, dir.size() - 1))) return false;
  return platform::createDirectory(dir);
}

std::string memberKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

bool PackageReader::open(const std::string& packagePath) {
  path.clear();
  directory.clear();
  directorySize = 0;

  // Opening a pipe would wait for a writer for good.
  uint64_t plainSize = 0;
  if (!platform::regularFileSize(packagePath, &plainSize)) return false;
  FilePtr file(std::fopen(packagePath.c_str(), "rb"));
  if (!file) {
    platform::setLastError("open package " + packagePath + ": " + std::strerror(errno));
    return false;
  }

  uint8_t header[package::kSectorSize] = {};
  readSome(file.get(), header, sizeof header);
  const package::Header h = package::readHeader(header);

  std::vector<uint8_t> sectors(size_t{h.directorySectors} * package::kSectorSize, 0);
  readSome(file.get(), sectors.data(), sectors.size());
  const std::vector<uint8_t> stream = package::unpackDirectory(sectors.data(), h.directorySectors);

  std::fseek(file.get(), 0, SEEK_END);
  const long fileSize = std::ftell(file.get());

  // Parsed into a local list, so that a failure below leaves the reader as emptied above.
  std::vector<PackageEntry> entries;
  std::string error;
  if (!package::parseDirectory(stream.data(), stream.size(), entries, error)) {
    platform::setLastError("package " + packagePath + ": " + error);
    return false;
  }
  // A negative ftell result is caught before the cast, which would turn -1 into the largest
  // uint64_t, a bound no member could exceed.
  if (fileSize < 0 ||
      !package::checkMemberBounds(entries, static_cast<uint64_t>(fileSize), error)) {
    platform::setLastError("package " + packagePath + ": " + error);
    return false;
  }

  directory = std::move(entries);
  directorySize = static_cast<int>(directory.size());
  path = packagePath;
  return true;
}

uint64_t PackageReader::extract(const std::string& memberName, const std::string& destination) {
  const std::string key = memberKey(memberName);
  const PackageEntry* entry = nullptr;
  // Stored names are compared as they stand, and the first match wins.
  for (const PackageEntry& e : directory)
    if (e.name == key) {
      entry = &e;
      break;
    }
  if (!entry) {
    platform::setLastError("package " + path + " has no member \"" + key + "\"");
    return 0;
  }

  FilePtr package(std::fopen(path.c_str(), "rb"));
  if (!package) {
    platform::setLastError("open package " + path + ": " + std::strerror(errno));
    return 0;
  }
  // The result is not tested: a bare file name gives false too, and the open below decides whether
  // the file can be written.
  createParentDirectories(destination);
  platform::FileHandle out =
      platform::FileHandle::open(destination, platform::FileCreation::CreateAlways, true);
  if (!out.isOpen()) return 0;  // the layer has said why

  // The local variable does not hide the namespace here, since a name before :: is never looked up
  // as a variable.
  if (std::fseek(package.get(), static_cast<long>(entry->startSector) * package::kSectorSize,
                 SEEK_SET) != 0) {
    platform::setLastError("seek to member \"" + key + "\" in " + path + " failed");
    return 0;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
  // A member of 2,500,000 bytes goes in chunks of 1,048,576, 1,048,576 and 402,848; an empty one
  // skips the loop and leaves an empty file.
  uint32_t left = entry->size;
  while (left > 0) {
    const uint32_t chunk = left < kCopyChunk ? left : kCopyChunk;
    if (std::fread(buffer.get(), 1, chunk, package.get()) != chunk) {
      platform::setLastError("member \"" + key + "\" of " + path + " is cut short");
      return 0;
    }
    uint32_t written = 0;
    if (!out.write(buffer.get(), chunk, &written)) return 0;  // the layer has said why
    if (written != chunk) {
      platform::setLastError("write to " + destination + " fell short");
      return 0;
    }
    left -= chunk;
  }
  out.close();
  // Zero also means failure to the caller, so the last error tells this case apart.
  if (entry->size == 0) platform::setLastError("member \"" + key + "\" is empty");
  return entry->size;
}
