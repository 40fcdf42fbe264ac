#include "maker/package_check.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "disk/bootcode/boot_area_image.h"
#include "disk/package_format.h"
#include "maker/layout_constants.h"
#include "maker/make_steps.h"
#include "platform/error.h"
#include "platform/files.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Every boot area a make lays begins at sector 0 and ends before the data
// partition, which starts at 1 MiB or later.
constexpr uint64_t kHeadEnd = kFirstPartitionStart / package::kSectorSize;

std::string problem(const std::vector<PackageEntry>& entries) {
  const PackageEntry* iso = nullptr;
  const PackageEntry* boot = nullptr;
  for (const PackageEntry& e : entries) {
    if (!iso && e.name == kIsoMemberName) iso = &e;
    if (!boot && (e.flags & package::kFlagBoot)) boot = &e;
  }
  if (!iso) return std::string("has no member \"") + kIsoMemberName + "\"";
  if (iso->size == 0) return std::string("its \"") + kIsoMemberName + "\" is empty";
  if (!boot) return "has no boot member";
  if (boot->size <= package::kSectorSize || boot->size > bootcode::kMemberMaxBytes)
    return "its boot member \"" + boot->name + "\" is " + std::to_string(boot->size) +
           " bytes; the loader starts one of more than 512 bytes and at most 480 KiB";
  return std::string();
}

bool refuse(const std::string& path, const std::string& why) {
  platform::setLastError("package " + path + ": " + why);
  return false;
}

}  // namespace

bool checkPackage(const std::string& path, uint64_t room) {
  // A pipe or a device would block the read below or never end it.
  uint64_t fileSize = 0;
  if (!platform::regularFileSize(path, &fileSize)) return false;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return refuse(path, "cannot be opened");

  uint8_t header[package::kSectorSize];
  if (fileSize < sizeof header || std::fread(header, 1, sizeof header, file.get()) != sizeof header)
    return refuse(path, "shorter than its header");
  const package::Header h = package::readHeader(header);
  const std::string refusal = package::bootAreaRefusal(h, kHeadEnd, room);
  if (!refusal.empty()) return refuse(path, refusal);

  std::vector<uint8_t> sectors(size_t{h.directorySectors} * package::kSectorSize);
  if (std::fread(sectors.data(), 1, sectors.size(), file.get()) != sectors.size())
    return refuse(path, "its directory is cut short");
  const std::vector<uint8_t> stream = package::unpackDirectory(sectors.data(), h.directorySectors);
  std::vector<PackageEntry> entries;
  std::string error;
  if (!package::parseDirectory(stream.data(), stream.size(), entries, error) ||
      !package::checkMemberBounds(entries, fileSize, error))
    return refuse(path, error);
  const std::string missing = problem(entries);
  if (!missing.empty()) return refuse(path, missing);
  return true;
}
