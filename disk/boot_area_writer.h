#pragma once
// The boot-area writer: the 64 boot record copies, the packed loader, the
// numbered empty sectors of the primary area and, through the file table
// writer, the package members behind the data partition.
#include <cstdint>

#include "disk/disk_model.h"
#include "disk/file_table_writer.h"
#include "disk/layout_plan.h"

class PackageReader;

class BootAreaWriter {
 public:
  BootAreaWriter(DiskModel& model, FileTableWriter& table) : model_(model), table_(table) {}

  // Lays the open package's members into the plan's boot area, and the
  // boot records over the plan's table. The table the disk lists must be the
  // plan's before the first write and after the last: a table someone else
  // changed meanwhile fails the step (kind DeviceError), since what the job
  // laid under the plan's partitions is not where that table says.
  bool writeBootArea(PackageReader& package, const LayoutPlan& plan);
  // After the plan's table was written to a stick that carries a boot area:
  // writes boot-record copies 1..63 again over that table, each copy's table
  // shifted as writeBootArea shifts it, and forces them onto the device;
  // the same check of the disk's table before and after.
  bool rewriteRecordCopies(const LayoutPlan& plan);

 private:
  bool layBootArea(PackageReader& package, const LayoutPlan& plan);

  DiskModel& model_;
  FileTableWriter& table_;
};
