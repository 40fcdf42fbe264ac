#pragma once
// Reader of the package file ZQV: a sector archive with the magic "FBAR".
#include <cstdint>
#include <string>
#include <vector>

struct PackageEntry {
  uint8_t flags = 0;        // bit 0: extended-only; bit 1: boot member
  uint32_t startSector = 0;
  uint32_t size = 0;        // used as signed
  uint32_t extra = 0;       // bytes 10..13, carried into the boot-area file table
  std::string name;
};

class PackageReader {
 public:
  bool open(const std::string& path);
  int entryCount() const { return directorySize; }
  // Writes the member to destination; bytes written, 0 on failure.
  uint64_t extract(const std::string& memberName, const std::string& destination);

  const std::vector<PackageEntry>& entries() const { return directory; }

 private:
  std::string path;
  std::vector<PackageEntry> directory;
  int directorySize = 0;
};

// Unpacks boot/boot.sdi, efi/* and sources/* of the ISO into targetDir with 7-Zip.
bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir);
