/*
 * Recognises a stick by following its own pointers: sector 0 must carry the boot magic, its base
 * field then leads to the loader, and the loader's tag must match the sector it was read from.
 * Only then are the version bytes taken. A disk that fails a recognition test is still a
 * successful read.
 */
#include "disk/made_stick.h"

#include "disk/bootcode/boot_area_image.h"
#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "formats/sector_packing.h"
#include "platform/disk_handle.h"

#include <algorithm>

namespace {

std::string versionText(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

}  // namespace

std::string MadeStick::versionText() const { return ::versionText(versionMajor, versionMinor); }

std::string packageFormatVersion() { return versionText(package::kVersion[0], package::kVersion[1]); }

bool readMadeStick(int diskNumber, MadeStick& out) {
  out = MadeStick();
  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  if (!disk.isOpen()) return false;
  SectorBuffer sector(mbr::kSectorBytes);
  if (!sectorio::readSectors(disk, 0, sector.data(), 1, "the boot record")) return false;
  const uint8_t* record = sector.data();
  if (!std::equal(mbr::boot::kMagicText, mbr::boot::kMagicText + 4, record + mbr::boot::kMagic)) return true;
  // A base field of 33 means the loader is read from sector 34. This is worked out before the next
  // read, which overwrites the buffer that record points into.
  const uint32_t loaderSector = le::get16(record + mbr::boot::kBaseSector) + 1u;
  if (!sectorio::readSectors(disk, loaderSector, sector.data(), 1, "the loader")) return false;
  const uint8_t* loader = sector.data();
  // A packed sector names itself: a loader elsewhere is not ours.
  if (le::get16(loader + packing::kTag) != (loaderSector & 0xFFFFu)) return true;
  out.made = true;
  out.versionMajor = loader[bootcode::loader::kVersion];
  out.versionMinor = loader[bootcode::loader::kVersion + 1];
  // The yardstick is the built-in loader image, while packageFormatVersion takes
  // package::kVersion, so a version change has to touch both.
  const uint8_t* ours = bootcode::kBootAreaImage + bootcode::kLoaderOffset + bootcode::loader::kVersion;
  out.currentVersion = out.versionMajor == ours[0] && out.versionMinor == ours[1];
  return true;
}
