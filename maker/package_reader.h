#pragma once
// Reader of the package file ZQV: a sector archive with the magic "FBAR".
#include <cstdint>
#include <string>
#include <vector>

#include "disk/package_format.h"

class PackageReader {
 public:
  // Reads the directory. False (the reader left empty, platform::lastError()
  // saying why) when the file cannot be opened or its directory is malformed:
  // an entry shorter than its fields, running past the directory sectors or
  // without the zero that ends its name, or a member that does not lie whole
  // inside the file below 2 GiB. A file shorter than its header or directory
  // reads as zero bytes there.
  bool open(const std::string& path);
  int entryCount() const { return directorySize; }
  // Writes the member to destination (missing parent folders are created
  // first); bytes written, 0 on failure. The name is looked up with "/" in place of
  // each backslash and in lower case; a short read or write is a failure.
  uint64_t extract(const std::string& memberName, const std::string& destination);

  const std::vector<PackageEntry>& entries() const { return directory; }

 private:
  std::string path;
  std::vector<PackageEntry> directory;
  int directorySize = 0;
};

// Unpacks boot/boot.sdi, efi/* and sources/* of the ISO into targetDir with
// 7-Zip. False when 7-Zip cannot be started or exits with a failure.
bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir);
