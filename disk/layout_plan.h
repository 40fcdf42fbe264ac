#pragma once
// The layout a job gives a stick, decided before the table is written: each
// partition's slot, type, start and length, and where the boot area lies.
// Every job makes one (the standard make, the lossless make, the reset, the
// XP path) and the one table writer (partition_table.h) lays its table; the
// boot-area writer lays the boot area where it says and writes its table
// into the boot records, never a table read back from the disk.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/partition_entry.h"

struct WantedPartition {
  int slot = 0;            // partition number, from 1
  uint8_t type = 0;        // MBR type byte
  uint64_t start = 0;      // bytes
  uint64_t length = 0;     // bytes
  bool active = false;
  std::string fileSystem;  // what the job puts on it ("NTFS", "FAT32"); empty: kept as found
};

struct LayoutPlan {
  std::vector<WantedPartition> table;  // in slot order
  // The boot area's members lie in [bootAreaStart, bootAreaStart + bootAreaRoom);
  // a room of 0: the plan lays no boot area.
  uint64_t bootAreaStart = 0;
  uint64_t bootAreaRoom = 0;
  int uefi = -1;  // index in table of the UEFI boot partition; -1: none

  uint64_t bootAreaEnd() const { return bootAreaStart + bootAreaRoom; }
};

// A partition as the disk model lists it, kept as it is (a user's partition
// the lossless make keeps).
WantedPartition keptPartition(const PartitionEntry& probed);

// The standard make's final table: NTFS data partition from 1 MiB, the boot
// area behind it, the hidden FAT32 UEFI partition in the last 400 MiB (start
// rounded down to 4096). diskSize must hold both (standardLayoutFits).
LayoutPlan standardLayout(uint64_t diskSize);
bool standardLayoutFits(uint64_t diskSize);
// The reset's table: one NTFS partition from 1 MiB to the end (length
// rounded down to 4096).
LayoutPlan resetLayout(uint64_t diskSize);
// The lossless make's final table from its records in slot order (the data
// partition first, as found or shrunk), `boot` the index of the UEFI
// partition, which is given its hidden type; the boot area from the end of
// the last kept partition before the UEFI partition (the data partition's
// when it is the only one), at most 755 MiB, up to the UEFI partition.
LayoutPlan losslessLayout(std::vector<WantedPartition> records, int boot);
// The XP path's final table: the data partition keeps the tool's start
// (diskSize - firstLength) and gives its end to a boot partition of bootNeed
// bytes at the disk's end; both FAT32. The tool laid the boot area itself.
LayoutPlan xpLayout(uint64_t diskSize, uint64_t firstLength, uint64_t bootNeed);
// The table of the UEFI partition's own phase: the final plan's UEFI
// partition alone in slot 1 as plain FAT32, so that the system mounts it for
// the format and the files; with `others`, the final table's other partitions
// stay listed behind it.
LayoutPlan uefiPhaseLayout(const LayoutPlan& final, bool others);

// Whether the partition is the UEFI boot partition a make of ours lays: 400
// MiB ending in the disk's last 4 KiB (the standard make rounds its start
// down to 4096 bytes, the lossless make does not), of the hidden FAT32 type
// it has once the make ended, or, with `whileMaking`, also of the plain
// FAT32 type it has while the make lays its files.
bool isOurUefiPartition(const PartitionEntry& p, uint64_t diskSize, bool whileMaking = false);

// The XP path's UEFI partition: plain FAT32, `bootNeed` bytes, at the start
// xpLayout gives it.
bool isXpUefiPartition(const PartitionEntry& p, uint64_t diskSize, uint64_t bootNeed);

// The UEFI partition of a made stick, found by what it is whatever its slot
// (a lossless make behind two partitions of the user's puts it in slot 3):
// ours (isOurUefiPartition) or the XP path's of `xpBootNeed` bytes. nullptr
// when the table holds none.
const PartitionEntry* findMadeUefiPartition(const std::vector<PartitionEntry>& table, uint64_t diskSize,
                                            uint64_t xpBootNeed);

// What a made stick's table lacks against what a make lays: our UEFI
// partition in any slot (or the XP path's of `xpBootNeed` bytes), partition 1
// behind the boot area's head (`headEnd` bytes), and every extent of the
// boot area (`areas`, byte ranges) outside every partition and before the
// UEFI partition. Empty when it holds.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
std::string madeLayoutProblem(const std::vector<PartitionEntry>& table, uint64_t diskSize, uint64_t xpBootNeed,
                              uint64_t headEnd, const std::vector<ByteRange>& areas);
