#include "maker/package_check.h"

#include <map>
#include <string>
#include <vector>

#include "disk/bootcode/boot_area_image.h"
#include "disk/package_reader.h"
#include "formats/fat_names.h"
#include "formats/package_format.h"
#include "maker/iso_unpack.h"
#include "disk/layout_constants.h"
#include "maker/make_steps.h"
#include "platform/error.h"

namespace {

// Every boot area a make lays begins at sector 0 and ends before the data
// partition, which starts at 1 MiB or later.
constexpr uint64_t kHeadEnd = kFirstPartitionStart / package::kSectorSize;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string problem(const std::vector<PackageEntry>& entries) {
  const PackageEntry* iso = nullptr;
  const PackageEntry* boot = nullptr;
  for (const PackageEntry& e : entries) {
    if (!iso && e.name == kIsoMemberName) iso = &e;
    if (!boot && (e.flags & package::kFlagBoot)) boot = &e;
  }
  if (!iso) return std::string("has no member \"") + kIsoMemberName + "\"";
  // The make, verify and the loader's table each pick one of members that
  // share a name (as they compare names: without case); an ISO listed twice
  // could be made from one and checked against the other.
  int isoNames = 0;
  for (const PackageEntry& e : entries)
    if (lower(e.name) == kIsoMemberName) ++isoNames;
  if (isoNames > 1) return std::string("lists \"") + kIsoMemberName + "\" more than once";
  if (iso->size == 0) return std::string("its \"") + kIsoMemberName + "\" is empty";
  // Its bytes are its own: an ISO that shares them with another member is
  // not what the package's writer made.
  const uint64_t isoStart = uint64_t{iso->startSector} * package::kSectorSize;
  for (const PackageEntry& e : entries) {
    if (&e == iso || e.size == 0) continue;
    const uint64_t start = uint64_t{e.startSector} * package::kSectorSize;
    if (start < isoStart + iso->size && isoStart < start + e.size)
      return std::string("its \"") + kIsoMemberName + "\" shares bytes with member \"" + e.name + "\"";
  }
  if (!boot) return "has no boot member";
  if (boot->size <= package::kSectorSize || boot->size > bootcode::kMemberMaxBytes)
    return "its boot member \"" + boot->name + "\" is " + std::to_string(boot->size) +
           " bytes; the loader starts one of more than 512 bytes and at most 480 KiB";
  return std::string();
}

// A FAT32 boot partition of a make has 4 KiB clusters; its two FATs take 8
// bytes a cluster, and a margin covers the reserved sectors and the folders'
// own clusters.
constexpr uint64_t kBootCluster = 4096;
constexpr uint64_t kFatMargin = 1 << 20;

uint64_t clustersOf(uint64_t bytes) { return (bytes + kBootCluster - 1) / kBootCluster; }

// The folders leading to a path and the path itself, each as FAT compares it
// (first) and as the ISO spells it (second); empty with *why set when a part
// cannot be stored on FAT as the ISO spells it.
std::vector<std::pair<std::string, std::string>> fatPrefixes(const std::string& path, std::string* why) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string key;
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    const std::string wrong = fatname::unstorable(part);
    if (!wrong.empty()) {
      *why = "holds " + path + ", whose name \"" + part + "\" " + wrong + ": the FAT32 boot partition cannot hold it";
      return {};
    }
    key += (key.empty() ? "" : "/") + fatname::compareKey(part);
    out.emplace_back(key, path.substr(0, slash));
    if (slash == std::string::npos) return out;
    at = slash + 1;
  }
}

// The boot partition is FAT32, where names differ by more than case: every
// name must be one FAT can hold as it is spelt, and a file and a folder of
// one name, or two files of one name, cannot both land there (7-Zip would
// overwrite one, or stop half-way through the unpack). Empty when the
// names are sound.
std::string nameClash(const IsoListing& listing) {
  std::map<std::string, std::string> files, folders;  // FAT's key, the ISO's spelling
  for (const IsoEntry& e : listing.entries) {
    if (!unpackTakes(e.path)) continue;
    std::string why;
    const std::vector<std::pair<std::string, std::string>> prefixes = fatPrefixes(e.path, &why);
    if (prefixes.empty()) return why;
    for (size_t i = 0; i + 1 < prefixes.size(); ++i) folders.insert(prefixes[i]);
    if (e.folder) {
      folders.insert(prefixes.back());
      continue;
    }
    const auto taken = files.insert(prefixes.back());
    if (!taken.second)
      return "holds " + taken.first->second + " and " + e.path +
             ", which the FAT32 boot partition holds as one name (FAT compares names without case)";
  }
  for (const auto& file : files) {
    const auto folder = folders.find(file.first);
    if (folder != folders.end())
      return "holds " + file.second + " as a file and " + folder->second +
             " as a folder, which the FAT32 boot partition holds as one name";
  }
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

std::string isoProblem(const IsoListing& listing, uint64_t isoSize, uint64_t bootPartition) {
  if (listing.type != "Iso" && listing.type != "Udf")
    return "is no ISO image (7-Zip reads it as " + (listing.type.empty() ? std::string("nothing it knows") : listing.type) +
           ")";
  bool bootProgram = false;
  uint64_t clusters = 0;
  for (const IsoEntry& e : listing.entries) {
    const std::string name = lower(e.path);
    if (!unpackTakes(name)) continue;
    if (e.link) return "holds a link, " + e.path + ", among the boot files";
    if (e.folder) {
      ++clusters;
      continue;
    }
    if (e.size > isoSize)
      return "says its file " + e.path + " is " + std::to_string(e.size) + " bytes, more than the whole image";
    clusters += clustersOf(e.size);
    if (name == "efi/boot/bootx64.efi" && e.size > 0) bootProgram = true;
  }
  if (!bootProgram) return "holds no efi/boot/bootx64.efi, which UEFI firmware starts";
  const std::string clash = nameClash(listing);
  if (!clash.empty()) return clash;
  const uint64_t usable = bootPartition - bootPartition / kBootCluster * 8 - kFatMargin;
  if (bootPartition <= kFatMargin * 2 || clusters > usable / kBootCluster)
    return "has boot files of " + std::to_string(clusters * kBootCluster) + " bytes, more than the " +
           std::to_string(bootPartition) + "-byte boot partition holds";
  return std::string();
}

std::string packageProblem(const std::string& path) {
  PackageReader package;
  if (!package.open(path) || !checkPackage(package, kMemberRoom))
    return "无法打开安装包（" + path + "）\n" + platform::lastError();
  return std::string();
}
