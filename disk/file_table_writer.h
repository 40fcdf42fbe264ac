#pragma once
// The boot area's file table while a boot area is written: loaded from the
// disk, changed in memory as the package members are copied behind the data
// partition, stored back. It holds the writer's working state (the table,
// the bounds it places members in, the transfer buffer).
#include <cstdint>
#include <string>

#include "disk/boot_area_state.h"

class PackageReader;
namespace platform {
class DiskHandle;
}

// Where a new file table entry went: its offset in the stream and first sector.
struct FileEntryRef {
  uint32_t offset = 0;
  uint32_t firstSector = 0;
};

class FileTableWriter {
 public:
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

  BootAreaState& state() { return state_; }
  const BootAreaState& state() const { return state_; }

 private:
  BootAreaState state_;
};
