#pragma once
// The ISO's boot files onto the boot partition, with 7-Zip, and the listing
// that tells before the stick is touched what that would unpack.
#include <cstdint>
#include <string>
#include <vector>

// One entry of an ISO as 7-Zip lists it.
struct IsoEntry {
  std::string path;  // "/"-separated, as stored
  bool folder = false;
  bool link = false;  // a symbolic link (Rock Ridge)
  uint64_t size = 0;
};

struct IsoListing {
  std::string type;  // the archive kind 7-Zip found: "Iso", "Udf", ...
  std::vector<IsoEntry> entries;
};

// True for a path the unpack takes: boot/boot.sdi and what lies below efi/
// and sources/, matched without regard to case.
bool unpackTakes(const std::string& path);

// Unpacks boot/boot.sdi, efi/* and sources/* of the ISO into targetDir with
// 7-Zip. False when 7-Zip cannot be started or exits with a failure.
bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir);

// Lists the ISO with 7-Zip. False, with platform::lastError(), when 7-Zip is
// missing or cannot start, or cannot read the file as an archive whole.
bool listIso(const std::string& isoPath, IsoListing& listing);
