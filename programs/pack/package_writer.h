#pragma once
// Lays out and writes a package file from host files.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/package_format.h"

struct PackMember {
  std::string name;  // member name: lower case, "/" separated
  std::string sourcePath;
  uint8_t flags = 0;   // package::kFlagExtendedOnly, package::kFlagBoot
  uint32_t value = 0;  // carried into the boot-area file table
};

struct PackLayout {
  package::Header header;
  std::vector<PackageEntry> entries;  // with start sectors and sizes
};

// Boot members up to this size go to the primary area; the loader loads a
// boot member whole below the 640 KiB line.
constexpr uint32_t kPrimaryBootMemberLimit = 480 * 1024;

// Checks the members (names, sizes, source files) and places them. False with
// a reason in `error`.
bool layoutPackage(const std::vector<PackMember>& members, PackLayout& layout, std::string& error);

// Writes the package to `outPath` (through a temporary file beside it that is
// renamed at the end, so a failed run leaves no half-written package).
bool writePackage(const std::vector<PackMember>& members, const PackLayout& layout,
                  const std::string& outPath, std::string& error);
