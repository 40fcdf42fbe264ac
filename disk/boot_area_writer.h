#pragma once
// The boot-area writer: the 64 boot record copies, the packed loader, the
// numbered empty sectors of the primary area and, through the file table
// writer, the package members behind the data partition.
#include <cstdint>

#include "disk/disk_model.h"
#include "disk/file_table_writer.h"

class PackageReader;

class BootAreaWriter {
 public:
  BootAreaWriter(DiskModel& model, FileTableWriter& table) : model_(model), table_(table) {}

  // Lays the open package's members into the boot area behind the data
  // partition (dataEnd), within `room` bytes.
  bool writeBootArea(PackageReader& package, uint64_t dataEnd, uint64_t room);
  // After a new table was written to a stick that carries a boot area:
  // writes boot-record copies 1..63 again from sector 0 as it stands, each
  // copy's table shifted as writeBootArea shifts it, and forces them onto
  // the device.
  bool rewriteRecordCopies();

 private:
  bool layBootArea(PackageReader& package, uint64_t dataEnd, uint64_t room);

  DiskModel& model_;
  FileTableWriter& table_;
};
