/*
 * Reads files from a FAT32 volume through the raw disk handle, without mounting it. Opening checks
 * the boot sector and stores the geometry that every later call computes with, so it must succeed
 * first, and the handle must outlive the reader's use because only its address is kept. A path is
 * then resolved folder by folder to a first cluster and size, and the read follows that cluster
 * chain and hands the bytes to a callback. Directory listing and file reading share one cached
 * block of the FAT.
 */
#include "disk/fat32_reader.h"

#include <algorithm>
#include <cstring>

#include "disk/sector_buffer.h"
#include "disk/sector_io.h"
#include "formats/fat32_boot_sector.h"
#include "formats/le_bytes.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

using le::get16;
using le::get32;
using fat32::kSectorSize;

using fat32::fat::kBadCluster;
using fat32::fat::kFirstDataCluster;
// A chain longer than the volume has clusters loops.
constexpr size_t kMaxDirectoryEntries = 65536;
// The most a file read moves at once; the FAT is read 64 KiB (the entries of
// 16384 clusters) at a time.
constexpr uint32_t kRunBytes = 4u << 20;
constexpr uint32_t kFatCacheSectors = 128;

// Encodes one 16-bit unit in one to three bytes: 0x00E9 becomes C3 A9.
void appendUtf8(std::string& out, uint16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Joins the space-padded 8 and 3 byte fields: "README  " and "TXT" give "README.TXT". A first byte
// of E5 would mark a deleted entry, so a name that really starts with it is stored with a
// substitute, undone here. For an all-space field the search returns npos, and npos + 1 wraps to
// 0, which erases the whole field.
std::string shortNameOf(const uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e + fat32::dirent::kName), 8);
  std::string ext(reinterpret_cast<const char*>(e + fat32::dirent::kName + 8), 3);
  if (!base.empty() && static_cast<uint8_t>(base[0]) == fat32::dirent::kStoredE5)
    base[0] = static_cast<char>(fat32::dirent::kDeleted);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

bool Fat32Reader::open(platform::DiskHandle& disk, uint64_t firstSector) {
  disk_ = &disk;
  first_ = firstSector;
  uint8_t boot[kSectorSize];
  if (!sectorio::readSectors(disk, firstSector, boot, 1, "the FAT32 boot sector")) return false;
  using namespace fat32::boot;
  sectorsPerCluster_ = boot[kSectorsPerCluster];
  reserved_ = get16(boot + kReservedSectors);
  fatCount_ = boot[kFatCount];
  fatSectors_ = get32(boot + kFatSize32);
  rootCluster_ = get32(boot + kRootCluster);
  const uint32_t total = get32(boot + kTotalSectors32);
  // Computed in 64 bits, since the FAT count times the FAT size can exceed 32.
  const uint64_t dataStart = uint64_t{reserved_} + uint64_t{fatCount_} * fatSectors_;
  // These checks also protect the arithmetic that follows: a zero cluster size would divide by
  // zero, and a data start at or past the total would make the subtraction wrap.
  if (get16(boot + kBytesPerSector) != kSectorSize || sectorsPerCluster_ == 0 ||
      (sectorsPerCluster_ & (sectorsPerCluster_ - 1)) != 0 || fatCount_ == 0 || fatSectors_ == 0 ||
      std::memcmp(boot + kSignature, kSignatureBytes, sizeof kSignatureBytes) != 0 || dataStart >= total) {
    platform::setLastError("sector " + std::to_string(firstSector) + " holds no FAT32 boot sector");
    return false;
  }
  // Clusters are numbered from 2, so the valid numbers run from 2 to clusterCount_ + 1.
  clusterCount_ = static_cast<uint32_t>((total - dataStart) / sectorsPerCluster_);
  if (rootCluster_ < kFirstDataCluster || rootCluster_ >= clusterCount_ + kFirstDataCluster) {
    platform::setLastError("the FAT32 volume at sector " + std::to_string(firstSector) +
                           " names no root directory cluster");
    return false;
  }
  fatBlock_.assign(size_t{kFatCacheSectors} * kSectorSize, 0);
  // No block starts at this value, so the first lookup has to read from the disk.
  fatBlockCached_ = UINT64_MAX;
  return true;
}

bool Fat32Reader::readCluster(uint32_t cluster, std::vector<uint8_t>& out) {
  out.resize(size_t{sectorsPerCluster_} * kSectorSize);
  return readClusters(cluster, 1, out.data());
}

// Reads count adjacent clusters; out must have room for all of them. The range test subtracts
// instead of adding, so large cluster numbers cannot wrap past it.
bool Fat32Reader::readClusters(uint32_t first, uint32_t count, uint8_t* out) {
  if (first < kFirstDataCluster || first - kFirstDataCluster >= clusterCount_ ||
      count > clusterCount_ - (first - kFirstDataCluster)) {
    platform::setLastError("cluster " + std::to_string(first) + " lies outside the volume");
    return false;
  }
  // With the volume at sector 2048, 32 reserved sectors, two FATs of 1000 and 8 sectors per
  // cluster, cluster 5 starts at 2048 + 32 + 2000 + 24 = 4104.
  const uint64_t sector = first_ + reserved_ + uint64_t{fatCount_} * fatSectors_ +
                          uint64_t{first - kFirstDataCluster} * sectorsPerCluster_;
  return sectorio::readSectors(*disk_, sector, out, count * sectorsPerCluster_, "a FAT32 cluster");
}

// Cluster 20000 has its entry at FAT byte 80000, in FAT sector 156. That lies in the cached block
// starting at sector 128, at offset 80000 - 65536 = 14464.
bool Fat32Reader::nextCluster(uint32_t cluster, uint32_t* next) {
  const uint64_t entry = uint64_t{cluster} * 4;
  const uint64_t fatSector = entry / kSectorSize;
  if (fatSector >= fatSectors_) {
    platform::setLastError("cluster " + std::to_string(cluster) + " lies beyond the FAT");
    return false;
  }
  const uint64_t block = fatSector - fatSector % kFatCacheSectors;
  if (block != fatBlockCached_) {
    // The last block may be shorter than the cache, and reading on would run past this FAT.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kFatCacheSectors, fatSectors_ - block));
    if (!sectorio::readSectors(*disk_, first_ + reserved_ + block, fatBlock_.data(), count, "the FAT"))
      return false;
    fatBlockCached_ = block;
  }
  *next = get32(fatBlock_.data() + (entry - block * kSectorSize)) & fat32::fat::kEntryMask;
  return true;
}

// Appends to entries without clearing it. Bad-cluster and end-of-chain values both end the walk,
// and clustersLeft ends it on a chain that loops.
bool Fat32Reader::listDirectory(uint32_t cluster, std::vector<Entry>* entries) {
  std::vector<uint8_t> data;
  std::vector<uint16_t> longChars;
  uint32_t clustersLeft = clusterCount_;
  while (cluster >= kFirstDataCluster && cluster < kBadCluster && clustersLeft-- > 0) {
    if (!readCluster(cluster, data)) return false;
    for (size_t at = 0; at + fat32::dirent::kSize <= data.size(); at += fat32::dirent::kSize) {
      const uint8_t* e = data.data() + at;
      // A zero first byte means that no entry follows, in this cluster or later ones.
      if (e[0] == 0) return true;
      if (e[0] == fat32::dirent::kDeleted) {
        longChars.clear();
        continue;
      }
      const uint8_t attributes = e[fat32::dirent::kAttributes];
      if (attributes == fat32::dirent::kAttrLongName) {
        const size_t sequence = e[0] & fat32::longname::kSequenceMask;
        if (sequence == 0) continue;
        // Long name pieces precede their short entry, highest sequence first. The piece flagged as
        // last sizes the array: sequence 2 makes room for 26 units and fills positions 13 to 25,
        // then sequence 1 fills 0 to 12. The bound on pos drops pieces that do not fit the array.
        if (e[0] & fat32::longname::kLastEntry)
          longChars.assign(sequence * fat32::longname::kCharsPerEntry, 0xFFFF);
        size_t pos = (sequence - 1) * fat32::longname::kCharsPerEntry;
        for (const auto& run : fat32::longname::kRuns)
          for (size_t i = 0; i < run[1]; ++i, ++pos)
            if (pos < longChars.size()) longChars[pos] = get16(e + run[0] + 2 * i);
        continue;
      }
      Entry entry;
      for (uint16_t c : longChars) {
        // The name ends at a zero unit or at the 0xFFFF filler.
        if (c == 0 || c == 0xFFFF) break;
        appendUtf8(entry.longName, c);
      }
      // Cleared before the volume label is skipped, so no long name carries over to the next
      // entry.
      longChars.clear();
      if (attributes & fat32::dirent::kAttrVolumeId) continue;
      entry.shortName = shortNameOf(e);
      entry.attributes = attributes;
      entry.file.firstCluster =
          (uint32_t{get16(e + fat32::dirent::kClusterHigh)} << 16) | get16(e + fat32::dirent::kClusterLow);
      entry.file.size = get32(e + fat32::dirent::kFileSize);
      entries->push_back(entry);
      if (entries->size() > kMaxDirectoryEntries) break;
    }
    if (!nextCluster(cluster, &cluster)) return false;
  }
  return true;
}

// Matches each component against long and short names, ignoring ASCII case. Empty components are
// skipped, so "/a//b" finds the same file as "a/b".
bool Fat32Reader::find(const std::string& path, Fat32File* out) {
  uint32_t directory = rootCluster_;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string want = lowerAscii(path.substr(start, end - start));
    start = end + 1;
    if (want.empty()) continue;
    std::vector<Entry> entries;
    if (!listDirectory(directory, &entries)) return false;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
      return lowerAscii(e.longName) == want || lowerAscii(e.shortName) == want;
    });
    if (it == entries.end()) {
      platform::setLastError("missing: " + path);
      return false;
    }
    const bool last = start >= path.size();
    const bool isDirectory = (it->attributes & fat32::dirent::kAttrDirectory) != 0;
    // The last component must be a file and each earlier one a folder; either mismatch is refused.
    if (last != !isDirectory) {
      platform::setLastError(path + (isDirectory ? " is a folder" : ": a file stands in its path"));
      return false;
    }
    if (last) {
      *out = it->file;
      return true;
    }
    directory = it->file.firstCluster;
  }
  // Reached when no final name was found, as with "" or "/".
  platform::setLastError("no file named by an empty path");
  return false;
}

// An empty file succeeds without calling sink. The buffer handed to sink is reused by the next
// run, so sink must consume the bytes before it returns.
bool Fat32Reader::read(const Fat32File& file, const std::function<bool(const uint8_t*, size_t)>& sink) {
  // Adjacent clusters are read in one transfer: cluster by cluster, an
  // unbuffered handle pays a round trip for every few KiB.
  const uint32_t clusterBytes = sectorsPerCluster_ * kSectorSize;
  // Clusters of 32 KiB give runs of up to 128; the lower bound of 1 keeps the loop advancing.
  const uint32_t maxRun = std::max<uint32_t>(1, kRunBytes / clusterBytes);
  if (run_.size() < size_t{maxRun} * clusterBytes) run_.allocate(size_t{maxRun} * clusterBytes);
  SectorBuffer& data = run_;
  uint32_t cluster = file.firstCluster;
  uint64_t left = file.size;
  uint32_t clustersLeft = clusterCount_;
  while (left > 0) {
    if (cluster < kFirstDataCluster || cluster >= kBadCluster || clustersLeft == 0) {
      platform::setLastError("its cluster chain ends " + std::to_string(left) + " bytes early");
      return false;
    }
    if (cluster - kFirstDataCluster >= clusterCount_) {
      platform::setLastError("cluster " + std::to_string(cluster) + " lies outside the volume");
      return false;
    }
    const uint32_t start = cluster;
    uint32_t run = 0, next = 0;
    uint64_t n = 0;
    // Extends the run while the chain stays adjacent. With 4096-byte clusters, a 10000-byte file
    // on clusters 7, 8 and 20 is read as 7 to 8 (8192 bytes), then 20 (1808 bytes).
    for (;;) {
      ++run;
      --clustersLeft;
      n = std::min<uint64_t>(left, uint64_t{run} * clusterBytes);
      // Stops before looking up a successor that the file's size does not need.
      if (n == left) break;
      if (!nextCluster(cluster, &next)) return false;
      if (next != cluster + 1 || next - kFirstDataCluster >= clusterCount_ || run == maxRun ||
          clustersLeft == 0)
        break;
      cluster = next;
    }
    // Whole clusters are read, but sink gets only the n bytes that belong to the file.
    if (!readClusters(start, run, data.data())) return false;
    if (!sink(data.data(), static_cast<size_t>(n))) return false;
    left -= n;
    // The successor that broke the run starts the next one and is checked at the top of the loop.
    cluster = next;
  }
  return true;
}
