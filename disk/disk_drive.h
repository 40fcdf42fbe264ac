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
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/boot_area_state.h"
#include "disk/format_job.h"
#include "disk/partition_entry.h"

class PackageReader;
namespace platform {
class DiskHandle;
class ChildProcess;
}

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
  // Lays the open package's members into the boot area behind the data
  // partition (dataEnd), within `room` bytes.
  bool writeBootArea(PackageReader& package, uint64_t dataEnd, uint64_t room);
  // The CHS form the boot record copies carry (mbr::bootCopyChs).
  static void lbaToChs(uint32_t sector, uint8_t* out3);

  // --- boot-area file table (file_table.cpp)
  bool loadFileTable(platform::DiskHandle& disk);
  bool copyPackageMembers(platform::DiskHandle& disk, PackageReader& package);
  bool storeFileTable(platform::DiskHandle& disk);
  const uint8_t* findFileEntry(const std::string& name) const;
  bool removeFileEntry(const std::string& name);
  bool addFileEntry(const std::string& name, uint32_t size, bool extendedOnly, uint32_t carried,
                    uint8_t flags, FileEntryRef* out);
  bool allocateFileSpace(uint32_t size, bool extendedOnly, FileEntryRef* out);
  // Copies the member whose data starts at byte `from` of the package.
  bool writeFileData(platform::DiskHandle& disk, const FileEntryRef& entry, PackageReader& package,
                     uint64_t from);
  // The boot-area writer's working state (file table, transfer buffer).
  BootAreaState& bootArea() { return bootArea_; }
  const BootAreaState& bootArea() const { return bootArea_; }

  // --- FAT32 formatter (fat32_format.cpp)
  bool formatPartitionFat32(int partitionNumber, bool enable);
  static bool formatFat32(platform::DiskHandle& disk, uint64_t firstSector, uint64_t sectorCount);

  // --- lossless (lossless.cpp)
  uint64_t shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest);
  bool isMadeLosslessStick();

  // The disk model, written only by the probe and the operations above.
  int32_t partitionCount() const { return partitionCount_; }
  uint8_t noPartitions() const { return noPartitions_; }  // 1: the disk holds no partition
  const std::vector<PartitionEntry>& entries() const { return entries_; }
  uint32_t mbrSignature() const { return mbrSignature_; }
  // The signature a wipe writes is drawn at construction; a caller that
  // compares images byte for byte fixes it before the table write.
  void setMbrSignature(uint32_t signature) { mbrSignature_ = signature; }
  const FormatJob& formatJob() const { return formatJob_; }

 private:
  // Matches the machine's volumes to the listed entries; how many matched.
  int walkVolumes();
  // The entries the table lists: the first partitionCount, as far as there are.
  size_t listedCount() const;

  BootAreaState bootArea_;
  int32_t diskNumber_ = -1;
  uint64_t diskSize_ = 0;
  int32_t busType_ = 0;
  int32_t partitionCount_ = 0;
  uint8_t noPartitions_ = 0;
  std::vector<PartitionEntry> entries_;
  uint32_t mbrSignature_ = 0;
  FormatJob formatJob_;
};
