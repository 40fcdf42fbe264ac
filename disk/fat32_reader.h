#pragma once
// Reads files of a FAT32 volume sector by sector through an open disk. The
// verifier needs it for the UEFI partition: a hidden partition has no volume
// and no drive letter to read its files through. It never writes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/sector_buffer.h"

namespace platform {
class DiskHandle;
}

struct Fat32File {
  uint32_t firstCluster = 0;
  uint32_t size = 0;
};

class Fat32Reader {
 public:
  // The volume begins at firstSector of the disk. False (with lastError())
  // when its boot sector is not a FAT32 one this reader can follow.
  bool open(platform::DiskHandle& disk, uint64_t firstSector);

  // A file by its path below the root, "/"-separated; names compare without
  // regard to ASCII case, long names first, as Windows finds them.
  bool find(const std::string& path, Fat32File* out);

  // The file's bytes in order, handed to sink a run of adjacent clusters (at
  // most 4 MiB) at a time; false when a read fails, the cluster chain ends
  // early or sink says stop.
  bool read(const Fat32File& file, const std::function<bool(const uint8_t*, size_t)>& sink);

 private:
  struct Entry {
    std::string longName;
    std::string shortName;
    uint8_t attributes = 0;
    Fat32File file;
  };
  bool readCluster(uint32_t cluster, std::vector<uint8_t>& out);
  bool readClusters(uint32_t first, uint32_t count, uint8_t* out);
  bool nextCluster(uint32_t cluster, uint32_t* next);
  bool listDirectory(uint32_t cluster, std::vector<Entry>* entries);

  platform::DiskHandle* disk_ = nullptr;
  uint64_t first_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint32_t reserved_ = 0;
  uint32_t fatSectors_ = 0;
  uint32_t fatCount_ = 0;
  uint32_t rootCluster_ = 0;
  uint32_t clusterCount_ = 0;
  uint64_t fatBlockCached_ = UINT64_MAX;  // its first sector, counted from the FAT's
  std::vector<uint8_t> fatBlock_;
  SectorBuffer run_;  // read's transfers, kept from file to file
};
