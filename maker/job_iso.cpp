/*
 * Readies a package's ISO for a make. prepare() copies the member into the job's folder, has
 * listIso() read the copy through 7-Zip and lets isoProblem() weigh the listing against the boot
 * partition. A stage that fails returns its result code at once, so the later ones never see a
 * half-made copy.
 */
#include "maker/job_iso.h"

#include <algorithm>

#include "disk/package_reader.h"
#include "maker/iso_unpack.h"
#include "disk/layout_constants.h"
#include "maker/make_error.h"
#include "maker/make_steps.h"
#include "maker/package_check.h"
#include "platform/error.h"
#include "platform/process.h"

namespace {
constexpr char kIsoName[] = "Morvask\\Win10.iso";
constexpr uint64_t kXpBootSlack = 10 * kMiB;  // added to the ISO's size
// FAT32 needs 65525 clusters or more: 33 MiB holds that many one-sector clusters.
constexpr uint64_t kXpSmallestBoot = 33 * kMiB;
}  // namespace

uint64_t xpBootPartitionSize(uint64_t isoSize) {
  // A 20 MiB ISO comes to 30 MiB with the slack, so the 33 MiB floor wins; a 100 MiB one comes to
  // 110 MiB. The result is then aligned down.
  return alignDown(std::max(isoSize + kXpBootSlack, kXpSmallestBoot));
}

int JobIso::prepare(PackageReader& package, uint64_t bootPartition) {
  // The program that unpacks it must be there before anything is written.
  if (platform::findProgram("7z.exe").empty()) {
    platform::setLastError("7-Zip not found beside the executable or on PATH");
    return MakeIsoUnpackFailed;
  }
  folder_ = platform::JobFolder::make("iso");
  if (!folder_.isMade()) return MakeIsoExtractFailed;
  path_ = folder_.path() + kIsoName;
  platform::FileHandle out = folder_.createFile(kIsoName);
  if (!out.isOpen()) return MakeIsoExtractFailed;
  size_ = package.extract(kIsoMemberName, out, path_);
  // A copy of zero bytes counts as a failure, so an empty member goes no further.
  if (size_ == 0) return MakeIsoExtractFailed;

  IsoListing listing;
  const std::string where = "package " + package.packagePath() + ": its \"" + kIsoMemberName + "\" ";
  if (!listIso(path_, listing)) {
    platform::prefixLastError(where + "cannot be read: ");
    return MakePackageFailed;
  }
  const std::string problem =
      isoProblem(listing, size_, bootPartition != 0 ? bootPartition : xpBootPartitionSize(size_));
  if (!problem.empty()) {
    platform::setLastError(where + problem);
    return MakePackageFailed;
  }
  return MakeOk;
}
