#pragma once
// PackageReader: the package file ZQV, a sector archive with the magic
// "FBAR", opened once for a whole job. Everything that reads a package (the
// make's ISO extraction, the boot-area writer, the package check, verify and
// vostrel-pack) reads it through one open reader.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/package_format.h"
#include "platform/files.h"

class PackageReader {
 public:
  // Opens the file and reads its directory. False (the reader left empty,
  // platform::lastError() saying why) when the file cannot be opened or is
  // not a plain file, or when its directory is malformed (see parseDirectory).
  // A file shorter than its header or directory reads as zero bytes there;
  // the header's magic and version are read, not checked (see
  // formats/package_format.h for why). shownName: the package's name as the
  // user gave it, when path is another name of the same file (a descriptor
  // held, "/proc/self/fd/3"): every reason and packagePath() say it instead,
  // and it is never opened.
  bool open(const std::string& path, const std::string& shownName = std::string());
  bool isOpen() const { return file.isOpen(); }
  int entryCount() const { return static_cast<int>(directory.size()); }
  const std::vector<PackageEntry>& entries() const { return directory; }
  const package::Header& header() const { return head; }
  // The package's name in words: as the user gave it (shownName), else the
  // path opened.
  const std::string& packagePath() const { return path; }
  uint64_t fileSize() const { return file.size(); }

  // Writes the member to destination (missing parent folders are created
  // first); bytes written, 0 on failure. The name is looked up with "/" in
  // place of each backslash and in lower case; a short read or write is a
  // failure.
  uint64_t extract(const std::string& memberName, const std::string& destination);
  // The same into a file the caller opened for writing, closed afterwards;
  // destinationName only names it in a reason.
  uint64_t extract(const std::string& memberName, platform::FileHandle& out, const std::string& destinationName);
  // Exactly `bytes` from byte `offset` of the file; false, with
  // platform::lastError(), when the file ends before them or the read fails.
  bool read(uint64_t offset, void* into, size_t bytes);
  // False, with platform::lastError(), once the file was written to since
  // open: what was read from it then may not be what was checked.
  bool unchangedSinceOpen() const { return file.unchangedSinceOpen(); }

 private:
  platform::ReadOnlyFile file;
  std::string path;
  package::Header head;
  std::vector<PackageEntry> directory;
};
