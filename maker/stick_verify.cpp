#include "maker/stick_verify.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "disk/boot_records.h"
#include "disk/bootcode/boot_area_image.h"
#include "disk/disk_drive.h"
#include "disk/fat32_reader.h"
#include "disk/layout_plan.h"
#include "disk/file_table.h"
#include "disk/package_reader.h"
#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "formats/sector_packing.h"
#include "maker/iso_unpack.h"
#include "maker/job_iso.h"
#include "maker/make_steps.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/job_folder.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kChunkSectors = sectorio::kTransferSectors;
constexpr size_t kChunkBytes = size_t{kChunkSectors} * mbr::kSectorBytes;

std::string lowerName(std::string name) {
  const size_t first = name.find_first_not_of('/');
  name = first == std::string::npos ? std::string() : name.substr(first);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Offset of the first byte where a and b differ, or n. memcmp compares
// whole words; the byte is looked for only once it says they differ.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n == 0 || std::memcmp(a, b, n) == 0) return n;
  return static_cast<size_t>(std::mismatch(a, a + n, b).first - a);
}

class Verifier {
 public:
  Verifier(int diskNumber, const std::string& packagePath, const StickCheckReport& report,
           const std::string& packageName)
      : diskNumber_(diskNumber), packagePath_(packagePath), packageName_(packageName), report_(report) {}

  bool run() {
    if (!package_.open(packagePath_, packageName_)) return note("package", false, platform::lastError());
    if (package_.fileSize() < package::kSectorSize)
      return note("package", false, "cannot read the header of " + package_.packagePath());
    header_ = package_.header();
    // The XP path sizes its UEFI partition after the ISO.
    for (const PackageEntry& p : package_.entries())
      if (lowerName(p.name) == lowerName(kIsoMemberName)) xpBootNeed_ = xpBootPartitionSize(p.size);

    // The boot partition's files are compared while the boot area is read
    // back: the one waits on 7-Zip and the partition's sectors, the other on
    // the boot area's and the package's. Its checks are told after the boot
    // area's, in their order.
    std::vector<StickCheck> bootFiles;
    std::future<void> bootPartition =
        std::async(std::launch::async, [this, &bootFiles] { checkBootPartition(bootFiles); });

    disk_ = platform::DiskHandle::open(diskNumber_, platform::DiskAccess::Read,
                                       platform::kOpenNoBuffering);
    if (disk_.isOpen()) {
      checkBootRecords();
      checkLoader();
      if (checkFileTable()) checkMembers();
      checkTable();
      disk_.close();
    } else {
      note("stick", false, platform::lastError());
    }
    bootPartition.get();
    for (const StickCheck& c : bootFiles) note(c.what, c.ok, c.detail);
    return allHold_;
  }

 private:
  bool note(const std::string& what, bool ok, const std::string& detail = std::string()) {
    if (!ok) allHold_ = false;
    if (report_) report_(StickCheck{what, ok, detail});
    return ok;
  }

  void checkBootRecords() {
    SectorBuffer got(bootrecords::kRecordBytes), want(bootrecords::kRecordBytes);
    if (!sectorio::readSectors(disk_, 0, got.data(), bootcode::kRecordCopies, "the boot records")) {
      note("boot records", false, platform::lastError());
      return;
    }
    bootrecords::buildRecordCopies(want.data(), got.data() + mbr::kTail);
    const size_t at = firstDifference(got.data(), want.data(), got.size());
    if (at == got.size()) {
      note("boot records", true);
      return;
    }
    note("boot records", false,
         "copy " + std::to_string(at / mbr::kSectorBytes) + " differs at byte " +
             std::to_string(at % mbr::kSectorBytes));
  }

  void checkLoader() {
    SectorBuffer got(bootrecords::kLoaderBytes), want(bootrecords::kLoaderBytes);
    if (!sectorio::readSectors(disk_, bootcode::kLoaderSector, got.data(), bootcode::kLoaderSectors,
                               "the loader")) {
      note("loader", false, platform::lastError());
      return;
    }
    bootrecords::buildLoaderSectors(want.data(), header_.directorySectors, header_.primarySectors,
                                    header_.extendedSectors);
    // The table-in-use word is the file table's to check.
    tableInUse_ = le::get16(got.data() + bootcode::loader::kTableInUse);
    le::put16(want.data() + bootcode::loader::kTableInUse, tableInUse_);
    const size_t at = firstDifference(got.data(), want.data(), got.size());
    if (at == got.size()) {
      note("loader", true);
      return;
    }
    note("loader", false, "differs at byte " + std::to_string(at));
  }

  // The stick's table against what a make lays: the UEFI partition where
  // the makes put it, and the boot area (its head, every member) outside
  // every partition and before the UEFI partition. The boot records are
  // compared with the table the stick lists, so a table changed after the
  // make is found here.
  void checkTable() {
    platform::DriveLayout layout;
    uint64_t diskSize = 0;
    if (!disk_.getLayout(layout) || !disk_.queryDiskSize(diskSize)) {
      note("partition table", false, platform::lastError());
      return;
    }
    std::vector<PartitionEntry> table;
    for (const platform::LayoutRecord& r : layout.records) {
      if (r.partitionNumber <= 0 || r.type == 0) continue;
      PartitionEntry e;
      e.partitionNumber = r.partitionNumber;
      e.type = r.type;
      e.startOffset = static_cast<int64_t>(r.startOffset);
      e.length = static_cast<int64_t>(r.length);
      table.push_back(e);
    }
    std::vector<ByteRange> areas;
    const BootAreaState& st = drive_.bootArea();
    for (size_t index : members_) {
      const PackageEntry& p = package_.entries()[index];
      const uint8_t* e = drive_.findFileEntry(p.name);
      if (e == nullptr) continue;
      const uint32_t first = le::get32(e + filetable::kFirstSector);
      const uint64_t payload = first < st.primarySectors ? packing::kPayload : packing::kSectorBytes;
      areas.push_back({uint64_t{first} * mbr::kSectorBytes, (p.size + payload - 1) / payload * mbr::kSectorBytes});
    }
    const uint64_t headEnd = (uint64_t{bootcode::kTableSector} + header_.directorySectors) * mbr::kSectorBytes;
    const std::string problem = madeLayoutProblem(table, diskSize, xpBootNeed_, headEnd, areas);
    note("partition table", problem.empty(), problem);
  }

  bool checkFileTable() {
    const uint32_t tableSectors = header_.directorySectors;
    SectorBuffer raw(size_t{std::max<uint32_t>(tableSectors, 1)} * mbr::kSectorBytes);
    if (tableSectors > 0 &&
        !sectorio::readSectors(disk_, bootcode::kTableSector, raw.data(), tableSectors,
                               "the file table"))
      return note("file table", false, platform::lastError());
    if (!packing::sectorNumbersMatch(raw.data(), tableSectors, bootcode::kTableSector))
      return note("file table", false, "its sectors are not numbered as the loader checks them");
    if (!drive_.loadFileTable(disk_)) return note("file table", false, platform::lastError());
    const BootAreaState& st = drive_.bootArea();
    if (tableInUse_ != st.listUsed / packing::kPayload + 1)
      return note("file table", false,
                  "the loader counts " + std::to_string(tableInUse_) + " table sectors in use, the table needs " +
                      std::to_string(st.listUsed / packing::kPayload + 1));
    // Each name once, the last entry of a name wins, as the writer replaces it.
    std::map<std::string, size_t> last;
    const std::vector<PackageEntry>& entries = package_.entries();
    for (size_t i = 0; i < entries.size(); ++i) last[lowerName(entries[i].name)] = i;
    for (const auto& named : last) {
      const PackageEntry& p = entries[named.second];
      const uint8_t* e = drive_.findFileEntry(p.name);
      if (e == nullptr) return note("file table", false, "no entry for member " + p.name);
      if (le::get32(e + filetable::kSize) != p.size || e[filetable::kFlags] != p.flags ||
          le::get32(e + filetable::kCarried) != p.extra)
        return note("file table", false, "the entry of member " + p.name +
                                             " does not hold its size, flags and value");
      members_.push_back(named.second);
    }
    std::sort(members_.begin(), members_.end());
    return note("file table", true);
  }

  void checkMembers() {
    SectorBuffer disk(kChunkBytes);
    std::vector<uint8_t> expected(kChunkBytes);
    for (size_t index : members_) {
      const PackageEntry& p = package_.entries()[index];
      const uint8_t* e = drive_.findFileEntry(p.name);
      const uint32_t first = le::get32(e + filetable::kFirstSector);
      const uint32_t payload =
          first < drive_.bootArea().primarySectors ? packing::kPayload : packing::kSectorBytes;
      note("member " + p.name, compareMember(p, first, payload, disk, expected, &detail_),
           detail_);
    }
  }

  // The member as the loader finds it: from its first sector, 510 bytes and
  // the sector's number in the primary area, whole sectors behind it.
  bool compareMember(const PackageEntry& p, uint32_t first, uint32_t payload, SectorBuffer& disk,
                     std::vector<uint8_t>& expected, std::string* detail) {
    detail->clear();
    const uint64_t from = uint64_t{p.startSector} * package::kSectorSize;
    uint64_t done = 0;
    uint64_t sector = first;
    while (done < p.size) {
      const uint64_t chunk = std::min<uint64_t>(uint64_t{kChunkSectors} * payload, p.size - done);
      const uint32_t sectors = static_cast<uint32_t>((chunk + payload - 1) / payload);
      if (!sectorio::readSectors(disk_, sector, disk.data(), sectors, "member data")) {
        *detail = platform::lastError();
        return false;
      }
      if (!package_.read(from + done, expected.data(), static_cast<size_t>(chunk))) {
        *detail = platform::lastError();
        return false;
      }
      for (uint32_t j = 0; j < sectors; ++j) {
        const uint8_t* s = disk.data() + size_t{j} * mbr::kSectorBytes;
        const size_t offset = size_t{j} * payload;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(payload, chunk - offset));
        const size_t at = firstDifference(s, expected.data() + offset, want);
        if (at != want) {
          *detail = "differs at byte " + std::to_string(done + offset + at) + " (sector " +
                    std::to_string(sector + j) + ")";
          return false;
        }
        if (payload == packing::kPayload &&
            le::get16(s + packing::kTag) != static_cast<uint16_t>(sector + j)) {
          *detail = "sector " + std::to_string(sector + j) + " carries the wrong number";
          return false;
        }
      }
      done += chunk;
      sector += sectors;
    }
    return true;
  }

  // Where 7-Zip reads the package's ISO: in the package itself, when 7-Zip
  // finds it there at the member's place and no longer than the member;
  // else a copy of the member in a folder of the job's own (the ISO alone,
  // never its files). Empty, with why in *error, when neither serves.
  std::string isoForReading(platform::JobFolder& scratch, IsoListing& listing, std::string* error) const {
    const PackageEntry* member = nullptr;
    for (const PackageEntry& p : package_.entries())
      if (lowerName(p.name) == lowerName(kIsoMemberName)) member = &p;  // the last of a name wins
    if (member == nullptr) {
      *error = "the package holds no " + std::string(kIsoMemberName);
      return std::string();
    }
    const uint64_t memberOffset = uint64_t{member->startSector} * package::kSectorSize;
    if (listIso(packagePath_, listing) && listing.offset == memberOffset && listing.physicalSize > 0 &&
        listing.physicalSize <= member->size)
      return packagePath_;
    // Through a reader of its own: the boot area's checks read the package
    // meanwhile.
    PackageReader package;
    scratch = platform::JobFolder::make("verify");
    platform::FileHandle copy = scratch.createFile(kIsoMemberName);
    const std::string path = scratch.path() + kIsoMemberName;
    if (!package.open(packagePath_) || !copy.isOpen() || package.extract(kIsoMemberName, copy, path) == 0 ||
        !listIso(path, listing)) {
      *error = "cannot read the package's ISO: " + platform::lastError();
      return std::string();
    }
    return path;
  }

  // The ISO's boot files, streamed by 7-Zip in the listing's order, against
  // the boot partition's, read from its sectors.
  void checkBootPartition(std::vector<StickCheck>& checks) const {
    auto note = [&checks](const std::string& what, bool ok, const std::string& detail = std::string()) {
      checks.push_back(StickCheck{what, ok, detail});
    };
    // The partition is hidden: its files are read from its sectors.
    DiskDrive drive;
    if (!drive.probe(diskNumber_, true)) {
      note("boot partition", false, platform::lastError());
      return;
    }
    // Found by what it is: behind more than one partition of the user's it
    // is not in slot 2. A table changed since (the type no longer hidden) is
    // the table check's to tell; the files are still read from slot 2, where
    // every other make puts the partition.
    const std::vector<PartitionEntry> entries = drive.copyEntries();
    const PartitionEntry* found = findMadeUefiPartition(entries, drive.diskSize(), xpBootNeed_);
    const PartitionEntry boot = found != nullptr ? *found : drive.entryByNumber(2);
    platform::DiskHandle disk =
        platform::DiskHandle::open(diskNumber_, platform::DiskAccess::Read, platform::kOpenNoBuffering);
    Fat32Reader volume;
    if (boot.length <= 0 || !disk.isOpen() ||
        !volume.open(disk, static_cast<uint64_t>(boot.startOffset) / mbr::kSectorBytes)) {
      note("boot partition", false, boot.length <= 0 ? "the stick has no UEFI partition" : platform::lastError());
      return;
    }
    platform::JobFolder scratch;
    IsoListing listing;
    std::string error;
    const std::string iso = isoForReading(scratch, listing, &error);
    if (iso.empty()) {
      note("boot partition", false, error);
      return;
    }
    const std::vector<IsoEntry> files = isoBootFiles(listing);
    if (files.empty()) {
      note("boot partition", false, "7-Zip finds no boot files in the package's ISO");
      return;
    }
    platform::ProgramOutput stream = streamIsoBootFiles(iso);
    if (!stream.isStarted()) {
      note("boot partition", false, "cannot read the package's ISO: " + platform::lastError());
      return;
    }
    bool streamWhole = true;
    std::vector<uint8_t> want;
    for (const IsoEntry& file : files) {
      std::string detail;
      const bool same = compareFile(stream, volume, file, want, &detail, &streamWhole);
      note("boot partition file " + file.path, same, detail);
      if (!streamWhole) break;
    }
    // The stream ends where the listing does, and 7-Zip ends well.
    std::string failure;
    uint8_t more = 0;
    if (streamWhole && stream.read(&more, 1) != 0)
      failure = "7-Zip gives more of the ISO's boot files than it lists";
    const int exitCode = stream.finish();
    if (failure.empty()) failure = isoStreamFailure(iso, exitCode, stream.errorOutput());
    if (failure.empty() && !streamWhole) failure = "7-Zip's stream of the ISO's boot files ended early";
    if (!failure.empty()) note("boot partition", false, failure);
  }

  // One file as the stick's boot partition holds it against the next
  // file.size bytes of the stream, which are taken whatever the outcome;
  // *streamWhole turns false when the stream ends before them.
  static bool compareFile(platform::ProgramOutput& stream, Fat32Reader& volume, const IsoEntry& file,
                          std::vector<uint8_t>& want, std::string* detail, bool* streamWhole) {
    Fat32File got;
    bool same = volume.find(file.path, &got);
    if (!same) *detail = platform::lastError();
    if (same && got.size != file.size) {
      same = false;
      *detail = "its size differs (" + std::to_string(got.size) + " bytes on the stick, " +
                std::to_string(file.size) + " in the ISO)";
    }
    uint64_t done = 0;
    if (same) {
      const bool read = volume.read(got, [&](const uint8_t* data, size_t n) {
        n = static_cast<size_t>(std::min<uint64_t>(n, file.size - done));
        if (want.size() < n) want.resize(n);
        if (!stream.readExactly(want.data(), n)) {
          *streamWhole = false;
          return false;
        }
        const size_t at = firstDifference(data, want.data(), n);
        if (at < n) {
          *detail = "differs at byte " + std::to_string(done + at);
          same = false;
        }
        done += n;
        return same && done < file.size;
      });
      if (same && !read && done < file.size) {
        same = false;
        *detail = *streamWhole ? platform::lastError() : std::string();
      }
    }
    if (*streamWhole && !stream.skip(file.size - done)) *streamWhole = false;
    if (!*streamWhole) {
      same = false;
      *detail = "7-Zip's stream of the ISO's boot files ends before this file's " + std::to_string(file.size) +
                " bytes";
    }
    return same;
  }

  int diskNumber_;
  std::string packagePath_;
  std::string packageName_;
  StickCheckReport report_;
  PackageReader package_;
  package::Header header_;
  uint64_t xpBootNeed_ = 0;  // the XP path's UEFI partition size for this package
  platform::DiskHandle disk_;
  DiskDrive drive_;
  uint16_t tableInUse_ = 0;
  std::vector<size_t> members_;
  std::string detail_;
  bool allHold_ = true;
};

}  // namespace

bool verifyStick(int diskNumber, const std::string& packagePath, const StickCheckReport& report,
                 const std::string& packageName) {
  return Verifier(diskNumber, packagePath, report, packageName).run();
}
