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
#include "disk/file_table.h"
#include "disk/package_reader.h"
#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/package_format.h"
#include "formats/sector_packing.h"
#include "maker/iso_unpack.h"
#include "maker/make_steps.h"
#include "platform/disk_handle.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/job_folder.h"

namespace {

constexpr uint32_t kChunkSectors = sectorio::kTransferSectors;
constexpr size_t kChunkBytes = size_t{kChunkSectors} * mbr::kSectorBytes;
constexpr int kBootPartition = 2;

std::string lowerName(std::string name) {
  const size_t first = name.find_first_not_of('/');
  name = first == std::string::npos ? std::string() : name.substr(first);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Offset of the first byte where a and b differ, or n.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  return static_cast<size_t>(std::mismatch(a, a + n, b).first - a);
}

class Verifier {
 public:
  Verifier(int diskNumber, const std::string& packagePath, const StickCheckReport& report)
      : diskNumber_(diskNumber), packagePath_(packagePath), report_(report) {}

  bool run() {
    if (!package_.open(packagePath_)) return note("package", false, platform::lastError());
    if (package_.fileSize() < package::kSectorSize)
      return note("package", false, "cannot read the header of " + packagePath_);
    header_ = package_.header();

    // The ISO's boot files are unpacked while the boot area is read back:
    // the one is the host's work, the other the stick's. The folder outlives
    // the unpack, which is waited for before it goes.
    WorkFolder work;
    std::future<std::string> unpacked =
        std::async(std::launch::async, [this, &work] { return unpackIsoFiles(work); });

    disk_ = platform::DiskHandle::open(diskNumber_, platform::DiskAccess::Read,
                                       platform::kOpenNoBuffering);
    if (!disk_.isOpen()) return note("stick", false, platform::lastError());

    checkBootRecords();
    checkLoader();
    if (checkFileTable()) checkMembers();
    disk_.close();
    checkBootPartition(work, unpacked.get());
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

  // A folder of the job's own, removed with all in it.
  struct WorkFolder {
    platform::JobFolder folder = platform::JobFolder::make("verify");
    std::string iso() const { return folder.path() + "ravu.iso"; }
    std::string tree() const { return folder.path() + "iso"; }
  };

  // The ISO's files, unpacked the way the make unpacks them; empty when they
  // are, else why not. Through a reader of its own: the boot area's checks
  // read the package meanwhile.
  std::string unpackIsoFiles(WorkFolder& work) const {
    PackageReader package;
    platform::FileHandle iso = work.folder.createFile("ravu.iso");
    if (!package.open(packagePath_) || !iso.isOpen() || package.extract(kIsoMemberName, iso, work.iso()) == 0 ||
        !unpackIsoBootFiles(work.iso(), work.tree()))
      return "cannot unpack the package's ISO: " + platform::lastError();
    return std::string();
  }

  // The unpacked files against the boot partition's, read from its sectors.
  void checkBootPartition(const WorkFolder& work, const std::string& unpackError) {
    const std::string tree = work.tree();
    // The partition is hidden: its files are read from its sectors.
    DiskDrive drive;
    if (!drive.probe(diskNumber_, true)) {
      note("boot partition", false, platform::lastError());
      return;
    }
    const PartitionEntry boot = drive.entryByNumber(kBootPartition);
    disk_ = platform::DiskHandle::open(diskNumber_, platform::DiskAccess::Read, platform::kOpenNoBuffering);
    Fat32Reader volume;
    if (boot.length <= 0 || !disk_.isOpen() ||
        !volume.open(disk_, static_cast<uint64_t>(boot.startOffset) / mbr::kSectorBytes)) {
      note("boot partition", false, boot.length <= 0 ? "the stick has no partition 2" : platform::lastError());
      return;
    }
    if (!unpackError.empty()) {
      note("boot partition", false, unpackError);
      return;
    }
    std::vector<std::string> files = platform::filesBelow(tree);
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      note("boot partition", false, "7-Zip unpacked nothing from the package's ISO");
      return;
    }
    for (const std::string& rel : files) {
      std::string detail;
      const bool same = compareFile(tree + "/" + rel, volume, rel, &detail);
      note("boot partition file " + rel, same, detail);
    }
    disk_.close();
  }

  static bool compareFile(const std::string& expectedPath, Fat32Reader& volume, const std::string& rel,
                          std::string* detail) {
    platform::ReadOnlyFile expected = platform::ReadOnlyFile::open(expectedPath);
    Fat32File got;
    if (!expected.isOpen()) {
      *detail = "cannot read the unpacked copy: " + platform::lastError();
      return false;
    }
    if (!volume.find(rel, &got)) {
      *detail = platform::lastError();
      return false;
    }
    std::vector<uint8_t> want;
    uint64_t done = 0;
    bool differs = false;
    const bool read = volume.read(got, [&](const uint8_t* data, size_t n) {
      want.resize(n);
      size_t m = 0;
      if (!expected.readAt(done, want.data(), n, &m)) {
        *detail = "cannot read the unpacked copy: " + platform::lastError();
        differs = true;
        return false;
      }
      const size_t at = firstDifference(data, want.data(), std::min(n, m));
      if (at < std::min(n, m) || m != n) {
        *detail = at < std::min(n, m) ? "differs at byte " + std::to_string(done + at)
                                      : "its size differs (from byte " + std::to_string(done + m) + ")";
        differs = true;
        return false;
      }
      done += n;
      return true;
    });
    if (differs) return false;
    if (!read) {
      *detail = platform::lastError();
      return false;
    }
    if (expected.size() != done) {
      *detail = "its size differs (from byte " + std::to_string(done) + ")";
      return false;
    }
    return true;
  }

  int diskNumber_;
  std::string packagePath_;
  StickCheckReport report_;
  PackageReader package_;
  package::Header header_;
  platform::DiskHandle disk_;
  DiskDrive drive_;
  uint16_t tableInUse_ = 0;
  std::vector<size_t> members_;
  std::string detail_;
  bool allHold_ = true;
};

}  // namespace

bool verifyStick(int diskNumber, const std::string& packagePath, const StickCheckReport& report) {
  return Verifier(diskNumber, packagePath, report).run();
}
