// writeBootArea: the 64 boot record copies, the packed loader, the numbered
// empty sectors of the primary area and, through the file table, the package
// members behind the data partition.
#include "disk/boot_area_writer.h"

#include <cstring>
#include <string>

#include "disk/boot_records.h"
#include "disk/bootcode/boot_area_image.h"
#include "disk/package_reader.h"
#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "disk/volume_access.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "formats/sector_packing.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

using platform::DiskHandle;

constexpr size_t kIoBufferBytes = 32768;
constexpr uint32_t kBufferSectors = kIoBufferBytes / mbr::kSectorBytes;  // 64
constexpr uint64_t kSectorLimit = 1ull << 32;  // the file table holds 32-bit sector numbers

const uint8_t* loaderImage() { return bootcode::kBootAreaImage + bootcode::kLoaderOffset; }

bool fail(const std::string& text) {
  platform::setLastError("writeBootArea: " + text);
  return false;
}

// A loader of this version in its numbered sectors shows that the disk
// carries a boot area of ours (a new partition table in sector 0 does not
// change that): then its file table is kept, and members of other names stay
// where they are.
bool heldBootArea(DiskHandle& disk, uint8_t* buffer) {
  if (!sectorio::readSectors(disk, bootcode::kLoaderSector, buffer, bootcode::kLoaderSectors,
                             "the old loader"))
    return false;
  return packing::sectorNumbersMatch(buffer, bootcode::kLoaderSectors, bootcode::kLoaderSector) &&
         std::memcmp(buffer + bootcode::loader::kVersion,
                     loaderImage() + bootcode::loader::kVersion, 2) == 0;
}

bool writeEmptyTable(DiskHandle& disk, uint8_t* buffer, uint32_t tableSectors) {
  for (uint32_t k = 0; k < tableSectors;) {
    const uint32_t n = std::min(tableSectors - k, kBufferSectors);
    std::memset(buffer, 0, kIoBufferBytes);
    packing::packSectors(buffer, n, 0, bootcode::kTableSector + k);
    if (!sectorio::writeSectors(disk, bootcode::kTableSector + k, buffer, n, "the empty file table"))
      return false;
    k += n;
  }
  return true;
}

// "The stick's partition table was changed by another program while it was
// being made; the stick is not made: ", and what differs.
constexpr char kTableChangedText[] = "U盘的分区表在制作过程中被其他程序改动了，U盘没有制作完成：";

// The plan's four primary records put into a copy of sector 0, each in the
// form the table writer gives it.
void putPlannedRecords(uint8_t* sector, const LayoutPlan& plan) {
  for (int i = 0; i < mbr::kPartitionRecords; ++i) {
    mbr::Record m;
    for (const WantedPartition& w : plan.table)
      if (w.slot == i + 1 && w.type != 0) {
        m.bootIndicator = w.active ? mbr::kActive : 0;
        m.type = w.type;
        m.startLba = static_cast<uint32_t>(w.start / mbr::kSectorBytes);
        m.sectorCount = static_cast<uint32_t>(w.length / mbr::kSectorBytes);
      }
    mbr::writeRecord(sector, i, m, m.startLba);
  }
}

// Empty when the disk's sector 0 lists the plan's table, else which record
// differs, in words for the user.
std::string tableDifference(const uint8_t* sector0, const LayoutPlan& plan) {
  uint8_t planned[mbr::kSectorBytes];
  std::memcpy(planned, sector0, mbr::kSectorBytes);
  putPlannedRecords(planned, plan);
  for (int i = 0; i < mbr::kPartitionRecords; ++i) {
    const mbr::Record got = mbr::readRecord(sector0, i);
    const mbr::Record want = mbr::readRecord(planned, i);
    if (got.type != want.type || got.bootIndicator != want.bootIndicator || got.startLba != want.startLba ||
        got.sectorCount != want.sectorCount)
      return "分区 " + std::to_string(i + 1) + " 应为类型 " + std::to_string(want.type) + "、起始扇区 " +
             std::to_string(want.startLba) + "、" + std::to_string(want.sectorCount) + " 个扇区，U盘上却是类型 " +
             std::to_string(got.type) + "、起始扇区 " + std::to_string(got.startLba) + "、" +
             std::to_string(got.sectorCount) + " 个扇区";
  }
  return std::string();
}

// Reads sector 0 into `sector` and checks its table against the plan.
bool tableAsPlanned(DiskHandle& disk, uint8_t* sector, const LayoutPlan& plan, const char* when) {
  if (!sectorio::readSectors(disk, 0, sector, 1, "the MBR")) return false;
  const std::string difference = tableDifference(sector, plan);
  if (difference.empty()) return true;
  platform::setLastError(std::string(kTableChangedText) + difference + "（" + when + "）",
                         platform::FailureKind::DeviceError);
  return false;
}

// The partitions sector 0 lists bound the boot area: its head must end before
// the first of them, its files before the first one behind the data partition.
struct AreaBounds {
  uint64_t headEnd;  // sectors
  uint64_t filesEnd;
};

AreaBounds boundsFromPartitions(const uint8_t* sector0, uint64_t allocStart, uint64_t allocEnd) {
  AreaBounds b{allocStart, allocEnd};
  for (int i = 0; i < mbr::kPartitionRecords; ++i) {
    const uint8_t* r = sector0 + mbr::recordOffset(i);
    if (r[mbr::record::kType] == 0) continue;
    const uint64_t start = le::get32(r + mbr::record::kStartLba);
    if (start < b.headEnd) b.headEnd = start;
    if (start >= allocStart && start < b.filesEnd) b.filesEnd = start;
  }
  return b;
}

}  // namespace

bool BootAreaWriter::layBootArea(PackageReader& package, const LayoutPlan& plan) {
  BootAreaState& st = table_.state();
  if (!package.isOpen()) return fail("no open package");
  const uint64_t allocStart = plan.bootAreaStart / mbr::kSectorBytes;
  uint64_t allocEnd = allocStart + plan.bootAreaRoom / mbr::kSectorBytes;
  if (allocEnd > kSectorLimit)
    return fail("the boot area behind sector " + std::to_string(allocStart) +
                " lies past what 32-bit sector numbers reach");

  // No write-through: the data goes in large transfers and is forced onto
  // the device once, before the step counts as done.
  DiskHandle disk = DiskHandle::open(model_.diskNumber, platform::DiskAccess::ReadWrite,
                                     platform::kOpenNoBuffering);
  if (!disk.isOpen()) return false;
  disk.updateProperties();

  uint8_t* buffer = st.ioBuffer.data();
  // The records copy 0 carries are the plan's: the disk must list them as
  // the table writer laid them.
  if (!tableAsPlanned(disk, buffer, plan, "写入启动数据之前")) return false;
  st.savedMbrTail.assign(buffer + mbr::kTail, buffer + mbr::kTail + mbr::kTailBytes);
  const AreaBounds bounds = boundsFromPartitions(buffer, allocStart, allocEnd);
  allocEnd = bounds.filesEnd;
  st.allocStart = static_cast<uint32_t>(allocStart);
  st.allocEnd = static_cast<uint32_t>(allocEnd);  // 2^32 wraps to 0: no bound below it
  const bool keepTable = heldBootArea(disk, buffer);

  // The package is checked before anything is written.
  const package::Header& h = package.header();
  const std::string refusal =
      package::bootAreaRefusal(h, package.fileSize(), bootcode::kTableSector, bounds.headEnd,
                               (allocEnd - allocStart) * mbr::kSectorBytes);
  if (!refusal.empty()) return fail(package.packagePath() + ": " + refusal);
  const uint16_t tableSectors = h.directorySectors;
  const uint16_t primary = h.primarySectors;
  const uint32_t extended = h.extendedSectors;

  static_assert(bootrecords::kRecordBytes <= kIoBufferBytes, "one buffer");
  bootrecords::buildRecordCopies(buffer, st.savedMbrTail.data());
  if (!sectorio::writeSectors(disk, 0, buffer, bootcode::kRecordCopies, "the boot records"))
    return false;

  bootrecords::buildLoaderSectors(buffer, tableSectors, primary, extended);
  if (!sectorio::writeSectors(disk, bootcode::kLoaderSector, buffer, bootcode::kLoaderSectors,
                              "the loader"))
    return false;

  // The primary area's sectors behind the data partition, numbered as the
  // boot area counts them.
  if (bootcode::kTableSector < primary) {
    SectorBuffer area(size_t{std::min<uint32_t>(primary - bootcode::kTableSector,
                                                sectorio::kTransferSectors)} *
                      mbr::kSectorBytes);
    for (uint32_t k = bootcode::kTableSector; k < primary;) {
      const uint32_t n = std::min<uint32_t>(primary - k, sectorio::kTransferSectors);
      for (uint32_t j = 0; j < n; ++j)
        le::put16(area.data() + size_t{j} * mbr::kSectorBytes + packing::kTag,
                  static_cast<uint16_t>(k + j));
      if (!sectorio::writeSectors(disk, allocStart + k, area.data(), n, "the primary area"))
        return false;
      k += n;
    }
  }

  // A disk that never held our boot area has no file table: whatever lies
  // there must not be read as one.
  if (!keepTable && !writeEmptyTable(disk, buffer, tableSectors)) return false;

  if (!table_.loadFileTable(disk) || !table_.copyPackageMembers(disk, package) ||
      !table_.storeFileTable(disk))
    return false;
  if (!disk.flush())
    return fail("force the boot area onto disk " + std::to_string(model_.diskNumber) + ": " +
                platform::lastError());
  return tableAsPlanned(disk, buffer, plan, "写入启动数据之后");
}

bool BootAreaWriter::writeBootArea(PackageReader& package, const LayoutPlan& plan) {
  VolumeAccess volumes(model_);
  volumes.lockVolumes();
  table_.state().begin(kIoBufferBytes);
  const bool ok = layBootArea(package, plan);
  // Every path ends here: the disk is closed by now; the package stays open
  // for its owner.
  table_.state().end();
  volumes.releaseVolumes();
  return ok;
}

bool BootAreaWriter::rewriteRecordCopies(const LayoutPlan& plan) {
  VolumeAccess volumes(model_);
  volumes.lockVolumes();
  bool ok = false;
  {
    DiskHandle disk =
        DiskHandle::open(model_.diskNumber, platform::DiskAccess::ReadWrite, platform::kOpenNoBuffering);
    SectorBuffer records(bootrecords::kRecordBytes);
    if (disk.isOpen() && tableAsPlanned(disk, records.data(), plan, "写入启动记录副本之前")) {
      uint8_t tail[mbr::kTailBytes];
      std::memcpy(tail, records.data() + mbr::kTail, mbr::kTailBytes);
      bootrecords::buildRecordCopies(records.data(), tail);
      ok = sectorio::writeSectors(disk, 1, records.data() + mbr::kSectorBytes, bootcode::kRecordCopies - 1,
                                  "the boot record copies");
      if (ok && !disk.flush()) {
        platform::setLastError("force the boot record copies onto disk " + std::to_string(model_.diskNumber) +
                               ": " + platform::lastError());
        ok = false;
      }
      ok = ok && tableAsPlanned(disk, records.data(), plan, "写入启动记录副本之后");
    }
  }
  volumes.releaseVolumes();
  return ok;
}
