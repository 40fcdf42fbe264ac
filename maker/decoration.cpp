/*
 * Puts a label, icons and their settings files on a stick's data volume. decorateDataPartition
 * first confirms through isDataPartition that the number still means a data partition, then opens
 * it and hands it to decorateVolume, which does the GHO folder first and the volume's root after
 * it.
 */
#include "maker/decoration.h"

#include <string>

#include "disk/disk_drive.h"
#include "disk/layout_plan.h"
#include "platform/files.h"
#include "platform/partition_files.h"

namespace {

constexpr uint32_t kHiddenSystemReadOnly =
    platform::kAttrSystem | platform::kAttrHidden | platform::kAttrReadOnly;

constexpr char kAutorunText[] = "[autorun]\r\nICON=zqvu.ico\r\nIconIndex=0";
constexpr char kDesktopIniText[] = "[.ShellClassInfo]\r\nIconFile=GHO.ico\r\nIconIndex=0";

// Adds to the attributes already set instead of replacing them, so it has to read them first; if
// that fails, nothing is set.
bool addAttributes(platform::PartitionFiles& volume, const std::string& path, uint32_t added) {
  const uint32_t now = volume.attributes(path);
  if (now == platform::kInvalidFileAttributes) return false;
  return volume.setAttributes(path, now | added);
}

// The icons lie in the program's own folder and are read from there only:
// the current folder is the user's, and whatever a name in it points at must
// never reach the stick.
std::string iconSource(const std::string& relative) { return platform::programFilePath(relative); }

void decorateGhoFolder(platform::PartitionFiles& volume) {
  volume.createDirectory("GHO");
  volume.copyIn(iconSource("res/GHO.ico"), "GHO/GHO.ico", false);
  // Results of the folder and icon steps above are ignored, but from here each failure ends the
  // function. Windows reads Desktop.ini only in a folder marked system or read-only, hence the
  // attribute on GHO itself.
  if (!volume.writeFile("GHO/Desktop.ini", kDesktopIniText, platform::FileCreation::CreateAlways)) return;
  if (!addAttributes(volume, "GHO/Desktop.ini", kHiddenSystemReadOnly)) return;
  if (!addAttributes(volume, "GHO", platform::kAttrSystem)) return;
  addAttributes(volume, "GHO/GHO.ico", kHiddenSystemReadOnly);
}

}  // namespace

void decorateVolume(platform::PartitionFiles& volume) {
  if (!volume.isOpen()) return;
  decorateGhoFolder(volume);
  volume.setLabel(kVolumeLabel);
  volume.copyIn(iconSource("zqvu.ico"), "zqvu.ico", false);
  // autorun.inf is hidden only after it was written and its icon could be hidden.
  if (volume.writeFile("autorun.inf", kAutorunText, platform::FileCreation::CreateAlways) &&
      addAttributes(volume, "zqvu.ico", kHiddenSystemReadOnly))
    addAttributes(volume, "autorun.inf", kHiddenSystemReadOnly);
  volume.finish();
}

bool isDataPartition(int diskNumber, int partitionNumber) {
  DiskDrive disk;
  if (diskNumber < 0 || partitionNumber < 1 || !disk.probe(diskNumber, true)) return false;
  // Entries of zero length do not count as partitions, so a matching number alone is not enough.
  for (const PartitionEntry& e : disk.copyEntries())
    if (e.partitionNumber == partitionNumber && e.length > 0) return !isOurUefiPartition(e, disk.diskSize(), true);
  return false;  // no such partition (any more)
}

void decorateDataPartition(int diskNumber, int partitionNumber) {
  if (!isDataPartition(diskNumber, partitionNumber)) return;
  platform::PartitionFiles volume = platform::PartitionFiles::open(diskNumber, partitionNumber);
  decorateVolume(volume);
}
