// Probe of one physical disk and the walk that matches its volumes.
#include <algorithm>

#include "disk/disk_probe.h"

#include <string>
#include "formats/mbr_format.h"
#include "platform/disk_handle.h"
#include "platform/volume.h"

namespace {

// Room of the layout query: a 48-byte header and 105 records of 144 bytes in
// 15168 bytes. A disk with more records does not fit, and its query fails.
constexpr size_t kMaxLayoutRecords = 105;
// Capacities of the record fields, in UTF-16 code units without the zero.
constexpr size_t kLabelUnits = 31;
constexpr size_t kFileSystemUnits = 9;

// The longest prefix of s that takes at most units UTF-16 code units.
std::string clipUtf16(const std::string& s, size_t units) {
  size_t used = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    size_t cost = len == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (used + cost > units || i + len > s.size()) break;
    used += cost;
    i += len;
  }
  return s.substr(0, i);
}


}  // namespace

int DiskProbe::walkVolumes() {
  int matched = 0;
  const size_t count = model_.listedCount();
  for (const std::string& name : platform::listVolumeNames()) {
    std::string path = name;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    platform::VolumeHandle volume = platform::VolumeHandle::open(path);
    if (!volume.isOpen()) continue;
    platform::VolumeDeviceNumber number;
    bool known = volume.deviceNumber(number);
    volume.close();
    if (!known || number.diskNumber != model_.diskNumber) continue;
    for (size_t i = 0; i < count; ++i) {
      PartitionEntry& e = model_.entries[i];
      if (e.partitionNumber != number.partitionNumber) continue;
      e.volumePath = path;
      platform::VolumeInformation info;
      if (platform::getVolumeInformation(name, info)) {
        e.label = clipUtf16(info.label, kLabelUnits);
        e.fileSystem = clipUtf16(info.fileSystem, kFileSystemUnits);
      } else {
        e.label.clear();
        e.fileSystem.clear();
      }
      ++matched;
    }
  }
  return matched;
}

bool DiskProbe::probe(int diskNumber, bool force) {
  if (!force && model_.diskNumber != -1) return false;
  model_.diskSize = 0;
  model_.diskNumber = diskNumber;
  model_.busType = 0;
  model_.vendor.clear();
  model_.modelName.clear();
  model_.devicePath.clear();
  model_.imagePath.clear();
  model_.serial.clear();
  model_.imageDevice = model_.imageFile = 0;
  model_.noPartitions = 0;
  model_.partitionCount = 0;
  model_.entries.clear();

  platform::DiskHandle disk = platform::DiskHandle::open(diskNumber, platform::DiskAccess::Read);
  if (!disk.isOpen()) return false;

  platform::DeviceDescriptor descriptor;
  if (disk.queryDescriptor(descriptor)) {
    model_.busType = descriptor.busType;
    model_.vendor = descriptor.vendor;
    model_.modelName = descriptor.model;
    model_.devicePath = descriptor.devicePath;
    model_.imagePath = descriptor.imagePath;
    model_.serial = descriptor.serial;
    model_.imageDevice = descriptor.imageDevice;
    model_.imageFile = descriptor.imageFile;
    model_.writeProtected = descriptor.writeProtected;
  }

  uint64_t size = 0;
  if (disk.queryDiskSize(size) || disk.queryGeometrySize(size))
    model_.diskSize = size;
  else
    model_.diskSize = 0;

  platform::DriveLayout layout;
  if (disk.getLayout(layout) && layout.records.size() <= kMaxLayoutRecords) {
    if (layout.records.empty()) model_.noPartitions = 1;
    if (layout.style == platform::PartitionStyle::Mbr) {
      model_.mbrSignature = layout.mbrSignature;
      // Container and link records of type 5 are kept but not counted; a
      // type 0x0F container is counted like a partition.
      model_.partitionCount = static_cast<int32_t>(std::count_if(
          layout.records.begin(), layout.records.end(),
          [](const platform::LayoutRecord& r) { return r.type != mbr::kTypeEmpty && r.type != mbr::kTypeExtendedChs; }));
      if (model_.partitionCount == 0) {
        model_.noPartitions = 1;
      } else {
        for (const platform::LayoutRecord& r : layout.records) {
          if (r.type == 0) continue;
          PartitionEntry e;
          e.length = static_cast<int64_t>(r.length);
          e.partitionNumber = r.partitionNumber;
          e.active = r.bootIndicator ? 1 : 0;
          e.startOffset = static_cast<int64_t>(r.startOffset);
          e.type = r.type;
          model_.entries.push_back(e);
        }
      }
    } else if (layout.style == platform::PartitionStyle::Gpt) {
      model_.partitionCount = static_cast<int32_t>(layout.records.size());
      for (const platform::LayoutRecord& r : layout.records) {
        PartitionEntry e;
        e.length = static_cast<int64_t>(r.length);
        e.partitionNumber = r.partitionNumber;
        model_.entries.push_back(e);
      }
    }
  }
  disk.close();

  if (model_.noPartitions == 0) walkVolumes();
  return true;
}
