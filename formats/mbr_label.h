#pragma once
// The MBR label: reading a disk's partition table (the MBR with its chain of
// extended boot records, and GPT for reading), writing an MBR table, and
// re-initialising a disk as MBR, over the caller's sector transfers. Records
// come out the way Windows' drive layout gives them: four per MBR or EBR
// table, empty ones with type 0, container and link records with partition
// number 0, partition numbers counting real partitions only. The sector and
// record forms themselves are in mbr_format.h and gpt_format.h.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/drive_layout.h"

namespace mbrlabel {

constexpr uint32_t kSectorSize = 512;

// Whole-sector transfers on the disk the table lives on; each backend gives
// its own. refuse() records why the label refused (the caller's error word)
// and returns false.
class SectorIo {
 public:
  virtual ~SectorIo() = default;
  virtual bool read(uint64_t sector, uint8_t* out512) const = 0;
  virtual bool write(uint64_t sector, const uint8_t* in512) const = 0;
  virtual bool readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const = 0;
  virtual uint64_t sizeBytes() const = 0;
  virtual bool refuse(const std::string& why) const = 0;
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
bool readLayout(const SectorIo& disk, drivelayout::DriveLayout& out,
                std::vector<ScannedPartition>* partitions = nullptr);

// Writes an MBR layout: primary records from the first four, each further
// group of four into the extended boot record it describes. Bytes 0..439 of
// sector 0 (boot code) are kept.
bool writeMbrLayout(const SectorIo& disk, const drivelayout::DriveLayout& layout);

// Re-initialises the disk as MBR: empty table with the given signature, GPT
// headers (primary and backup) cleared.
bool createMbrDisk(const SectorIo& disk, uint32_t signature);

// Records a table of `count` entries takes: a multiple of four, at least four.
size_t tableRecords(int count);
// Whether a partition of these byte figures fits an MBR record (whole
// sectors, 32-bit sector numbers).
bool fitsRecord(int64_t startOffset, int64_t length);

}  // namespace mbrlabel
