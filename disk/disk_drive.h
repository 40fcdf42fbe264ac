#pragma once
// DiskDrive: the context every disk operation of a procedure runs on. A caller
// creates one on its own stack, probes one physical disk, runs named
// operations on it and destroys it. It holds the disk model and forwards each
// operation a procedure calls to the class that does it (tests and benches
// call those classes directly):
//   the model and the probe ........ disk_model.h, disk_probe.h
//   letters ........................ volume_access.h
//   the format tool ................ format_job.h
//   partition table ................ partition_table.h
//   boot records and loader ........ boot_area_writer.h
//   boot-area file table ........... file_table_writer.h
//   FAT32 formatter ................ fat32_format.h
//   NTFS shrink, made-stick test ... ntfs_shrink.h
#include <cstdint>
#include <string>
#include <vector>

#include "disk/disk_model.h"
#include "disk/file_table_writer.h"
#include "disk/layout_plan.h"

class PackageReader;
namespace platform {
class DiskHandle;
}

class DiskDrive {
 public:
  DiskDrive();   // initial values, draws mbrSignature
  ~DiskDrive();
  DiskDrive(const DiskDrive&) = delete;
  DiskDrive& operator=(const DiskDrive&) = delete;

  // --- probe and records
  bool probe(int diskNumber, bool force);
  int diskNumber() const { return model_.diskNumber; }
  uint64_t diskSize() const { return model_.diskSize; }
  int busType() const { return model_.busType; }
  PartitionEntry entryByNumber(int partitionNumber) const { return model_.entryByNumber(partitionNumber); }
  std::vector<PartitionEntry> copyEntries() const { return model_.copyEntries(); }  // the first partitionCount

  // --- volumes, letters, format job
  bool mountPartition(int partitionNumber, char letter);
  static int freeDriveLetters(char* out);  // room for 24
  // Runs the format tool on the partition to its end (format_job.h).
  bool formatPartition(int partitionNumber, bool fat32);

  // --- partition table and boot area
  // Lays the plan's table (partition_table.h).
  bool writeLayout(const LayoutPlan& plan, bool wipe);
  // Returns once the system shows the partitions of the last table written
  // (platform/layout_shown.h); false when its bound passed first.
  bool waitForWrittenLayout();
  bool clearVolumeStart(int64_t startOffset, int64_t length);
  bool writeBootArea(PackageReader& package, const LayoutPlan& plan);  // boot_area_writer.h
  bool rewriteRecordCopies(const LayoutPlan& plan);

  // --- boot-area file table
  bool loadFileTable(platform::DiskHandle& disk) { return fileTable_.loadFileTable(disk); }
  const uint8_t* findFileEntry(const std::string& name) const { return fileTable_.findFileEntry(name); }
  // The boot-area writer's working state (file table, transfer buffer).
  const BootAreaState& bootArea() const { return fileTable_.state(); }

  // --- FAT32 formatter
  bool formatPartitionFat32(int partitionNumber, bool enable);

  // --- lossless
  uint64_t shrinkPartition(int partitionNumber, uint64_t wanted, uint64_t smallest);
  bool isMadeLosslessStick();

  // The disk model, written only by the probe and the operations above;
  // tests read it whole.
  const DiskModel& model() const { return model_; }
  int32_t partitionCount() const { return model_.partitionCount; }
  // The signature a wipe writes is drawn at construction; a caller that
  // compares images byte for byte fixes it before the table write.
  void setMbrSignature(uint32_t signature) { model_.mbrSignature = signature; }

 private:
  DiskModel model_;
  FileTableWriter fileTable_;
};
