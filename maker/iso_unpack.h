#pragma once
// The ISO's boot files onto the boot partition, with 7-Zip, the listing
// that tells before the stick is touched what that would unpack, and the
// same files as one stream for reading them back.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

// One entry of an ISO as 7-Zip lists it.
struct IsoEntry {
  std::string path;  // "/"-separated, as stored
  bool folder = false;
  bool link = false;  // a symbolic link (Rock Ridge)
  uint64_t size = 0;
};

struct IsoListing {
  std::string type;  // the archive kind 7-Zip found: "Iso", "Udf", ...
  // Where in the file 7-Zip found the archive, and how long it is there
  // (0 when 7-Zip does not say): an ISO inside a larger file is found at
  // its place in it.
  uint64_t offset = 0;
  uint64_t physicalSize = 0;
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

// The files unpackIsoBootFiles takes, as 7-Zip lists them: neither folders
// nor links, in the listing's order.
std::vector<IsoEntry> isoBootFiles(const IsoListing& listing);

// Starts 7-Zip writing the files unpackIsoBootFiles would unpack to its
// standard output, one after the other in the listing's order (isoBootFiles
// gives their sizes), from the ISO in the file at isoPath (which may hold it
// at an offset, as listIso finds it). Not started, with
// platform::lastError(), when 7-Zip is missing or cannot start.
platform::ProgramOutput streamIsoBootFiles(const std::string& isoPath);

// Why 7-Zip's stream of boot files failed, from its exit code and error
// output; empty when it ended well (no error, or warnings only).
std::string isoStreamFailure(const std::string& isoPath, int exitCode, const std::string& errorOutput);
