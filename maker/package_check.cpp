#include "maker/package_check.h"

#include <string>
#include <vector>

#include "disk/bootcode/boot_area_image.h"
#include "disk/package_reader.h"
#include "formats/package_format.h"
#include "maker/layout_constants.h"
#include "maker/make_steps.h"
#include "platform/error.h"

namespace {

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

bool checkPackage(const PackageReader& package, uint64_t room) {
  const std::string& path = package.packagePath();
  const std::string refusal = package::bootAreaRefusal(package.header(), package.fileSize(),
                                                       bootcode::kTableSector, kHeadEnd, room);
  if (!refusal.empty()) return refuse(path, refusal);
  const std::string missing = problem(package.entries());
  if (!missing.empty()) return refuse(path, missing);
  return true;
}
