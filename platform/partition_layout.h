#pragma once
// Reading and writing a disk's partition table where the system does not do
// it for us (Linux disks, Windows file-backed sticks): the MBR with its chain
// of extended boot records, and GPT for reading. Records come out the
// way Windows' drive layout gives them: four per MBR or EBR table, empty ones
// with type 0, container and link records with partition number 0, partition
// numbers counting real partitions only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_handle.h"

namespace platform {
namespace detail {

constexpr uint32_t kSectorSize = 512;

// Byte-level access to the disk the table lives on (a file descriptor of the
// whole-disk device, on Windows the handle of a file-backed stick's image;
// transfers go through an aligned buffer). Each backend defines the methods.
#ifdef _WIN32
using NativeDisk = void*;  // HANDLE
#else
using NativeDisk = int;
#endif
class SectorDevice {
 public:
  explicit SectorDevice(NativeDisk fd) : fd_(fd) {}
  bool read(uint64_t sector, uint8_t* out512) const;
  bool write(uint64_t sector, const uint8_t* in512) const;
  bool readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const;
  uint64_t sizeBytes() const;
  NativeDisk fd() const { return fd_; }

 private:
  NativeDisk fd_;
};

// One partition as the layer sees it, with what Windows would need to decide
// whether it mounts a volume on it.
struct ScannedPartition {
  uint64_t startOffset = 0;
  uint64_t length = 0;
  int partitionNumber = 0;
  uint8_t type = 0;             // MBR type; 0 on GPT
  bool gptBasicData = false;    // GPT partition of the basic data type
};

// Reads the layout. A read error of sector 0 fails; a broken chain or GPT
// simply ends what is reported. partitions (optional) receives the real
// partitions (no empty or container records).
bool readLayout(const SectorDevice& disk, DriveLayout& out,
                std::vector<ScannedPartition>* partitions = nullptr);

// Writes an MBR layout: primary records from the first four, each further
// group of four into the extended boot record it describes. Bytes 0..439 of
// sector 0 (boot code) are kept.
bool writeMbrLayout(const SectorDevice& disk, const DriveLayout& layout);

// Re-initialises the disk as MBR: empty table with the given signature, GPT
// headers (primary and backup) cleared.
bool createMbrDisk(const SectorDevice& disk, uint32_t signature);

}  // namespace detail
}  // namespace platform
