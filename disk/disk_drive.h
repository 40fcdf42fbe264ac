#pragma once
// DiskDrive: the context every disk operation runs on. A caller creates one on
// its own stack, probes one physical disk, runs named operations on it and
// destroys it. Each group of operations lives in its own file:
//   probe and enumeration ........ disk_probe.cpp, usb_devices.cpp
//   volumes, letters, format job . volume_access.cpp, format_job.cpp
//   partition table .............. partition_table.cpp
//   boot records and loader ...... boot_area.cpp
//   boot-area file table ......... file_table.cpp
//   FAT32 formatter .............. fat32_format.cpp
//   NTFS shrink, made-stick test . lossless.cpp
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "disk/partition_entry.h"
#include "disk/sector_buffer.h"

namespace platform {
class DiskHandle;
class ChildProcess;
}

// State of the boot-area writer and its file table, valid while writeBootArea runs.
struct BootAreaState {
  uint32_t baseSector = 0;       // boot record's word at 434: the loader follows it
  uint32_t listStart = 0;        // first sector of the file table
  uint32_t allocStart = 0;       // sector behind the data partition
  uint32_t allocEnd = 0;         // members end before it (allocStart + room); 0: no bound
  uint32_t listSectors = 0;      // D
  std::vector<uint8_t> list;     // the unpacked table stream
  uint32_t primarySectors = 0;   // P
  uint32_t areaEnd = 0;          // P + E
  uint32_t listCapacity = 0;     // listSectors * 510
  uint32_t listUsed = 0;         // bytes in use, without the terminating zero
  std::vector<uint8_t> savedMbrTail;  // bytes 440..509 of sector 0
};

// Where a new file table entry went: its offset in the stream and first sector.
struct FileEntryRef {
  uint32_t offset = 0;
  uint32_t firstSector = 0;
};

class DiskDrive {
 public:
  DiskDrive();   // initial values, draws mbrSignature
  ~DiskDrive();
  DiskDrive(const DiskDrive&) = delete;
  DiskDrive& operator=(const DiskDrive&) = delete;

  // --- probe and records (disk_probe.cpp)
  bool probe(int diskNumber, bool force);
  int diskNumber() const { return diskNumber_; }
  uint64_t diskSize() const { return diskSize_; }
  int busType() const { return busType_; }
  PartitionEntry entryByNumber(int partitionNumber) const;
  char letterOfPartition(int partitionNumber) const;
  std::vector<PartitionEntry> copyEntries() const;  // the first partitionCount entries

  // --- volumes, letters, format job (volume_access.cpp, format_job.cpp)
  bool lockVolumes();
  bool releaseVolumes();
  bool mountPartition(int partitionNumber, char letter);
  // Writes out what the partition's volume still holds back (cached writes;
  // files a backend stages before they reach the volume). False when they
  // could not be written, as when the volume is full.
  bool flushVolume(int partitionNumber);
  static int freeDriveLetters(char* out);  // room for 24
  bool startFormat(char letter, bool fat32);
  bool formatFinished() const;

  // --- partition table and boot area (partition_table.cpp, boot_area.cpp)
  bool writeLayout(const PartitionEntry* entries, int count, bool wipe);
  // Zeroes the first MiB (at most length) from startOffset: a partition about
  // to be listed there holds no file system, old or half-made, that a reader
  // would take as whole until it is formatted.
  bool clearVolumeStart(int64_t startOffset, int64_t length);
  bool writeBootArea(const std::string& packagePath, uint64_t dataEnd, uint64_t room);
  // The CHS form the boot record copies carry (mbr::bootCopyChs).
  static void lbaToChs(uint32_t sector, uint8_t* out3);

  // --- boot-area file table (file_table.cpp)
  bool loadFileTable(platform::DiskHandle& disk);
  bool copyPackageMembers(platform::DiskHandle& disk, std::FILE* package);
  bool storeFileTable(platform::DiskHandle& disk);
  const uint8_t* findFileEntry(const std::string& name) const;
  bool removeFileEntry(const std::string& name);
  bool addFileEntry(const std::string& name, uint32_t size, bool extendedOnly, uint32_t carried,
                    uint8_t flags, FileEntryRef* out);
  bool allocateFileSpace(uint32_t size, bool extendedOnly, FileEntryRef* out);
  bool writeFileData(platform::DiskHandle& disk, const FileEntryRef& entry, std::FILE* package);

  // --- FAT32 formatter (fat32_format.cpp)
  bool formatPartitionFat32(int partitionNumber, bool enable);
  static bool formatFat32(platform::DiskHandle& disk, uint64_t firstSector, uint64_t sectorCount);

  // --- lossless (lossless.cpp)
  uint64_t shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest);
  bool isMadeLosslessStick();

  // Fields (the probe fills them; operations above use them).
  int32_t partitionCount = 0;
  uint8_t noPartitions = 0;
  std::atomic<bool> formatRunning{false};
  SectorBuffer ioBuffer;  // 32 KiB while the boot area is written, aligned for unbuffered handles
  std::shared_ptr<platform::ChildProcess> formatProcess;
  std::vector<PartitionEntry> entries;
  uint32_t mbrSignature = 0;
  BootAreaState bootArea;

 private:
  int32_t diskNumber_ = -1;
  uint64_t diskSize_ = 0;
  int32_t busType_ = 0;
};
