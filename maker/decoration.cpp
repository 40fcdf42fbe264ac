#include "maker/decoration.h"

#include <cstring>
#include <string>

#include "disk/disk_drive.h"
#include "disk/layout_constants.h"
#include "disk/layout_plan.h"
#include "platform/files.h"
#include "platform/volume.h"

namespace {

constexpr uint32_t kHiddenSystemReadOnly =
    platform::kAttrSystem | platform::kAttrHidden | platform::kAttrReadOnly;

constexpr char kAutorunText[] = "[autorun]\r\nICON=zqvu.ico\r\nIconIndex=0";
constexpr char kDesktopIniText[] = "[.ShellClassInfo]\r\nIconFile=GHO.ico\r\nIconIndex=0";

bool addAttributes(const std::string& path, uint32_t added) {
  const uint32_t now = platform::getFileAttributes(path);
  if (now == platform::kInvalidFileAttributes) return false;
  return platform::setFileAttributes(path, now | added);
}

bool writeText(const std::string& path, const char* text) {
  platform::FileHandle file = platform::FileHandle::open(path, platform::FileCreation::CreateAlways, true);
  if (!file.isOpen()) return false;
  uint32_t written = 0;
  file.write(text, static_cast<uint32_t>(std::strlen(text)), &written);
  file.close();
  return true;
}

// The icons lie in the program's own folder and are read from there only:
// the current folder is the user's, and whatever a name in it points at must
// never reach the stick.
std::string iconSource(const std::string& relative) { return platform::programFilePath(relative); }

void decorateGhoFolder(const std::string& root) {
  const std::string folder = root + "GHO\\";
  platform::createDirectory(folder);
  platform::copyFile(iconSource("res/GHO.ico"), folder + "GHO.ico", false);
  if (!writeText(folder + "Desktop.ini", kDesktopIniText)) return;
  if (!addAttributes(folder + "Desktop.ini", kHiddenSystemReadOnly)) return;
  if (!addAttributes(folder, platform::kAttrSystem)) return;
  addAttributes(folder + "GHO.ico", kHiddenSystemReadOnly);
}

}  // namespace

void decorateVolume(char16_t driveLetter) {
  // Only a real drive letter names the stick; anything else would turn the
  // paths below into paths on the host.
  char letter = static_cast<char>(driveLetter);
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (driveLetter > 0x7F || letter < 'A' || letter > 'Z') return;
  const std::string root = std::string(1, letter) + ":\\";

  decorateGhoFolder(root);
  platform::setVolumeLabel(root, kVolumeLabel);
  platform::copyFile(iconSource("zqvu.ico"), root + "zqvu.ico", false);
  if (!writeText(root + "autorun.inf", kAutorunText)) return;
  if (!addAttributes(root + "zqvu.ico", kHiddenSystemReadOnly)) return;
  addAttributes(root + "autorun.inf", kHiddenSystemReadOnly);
}

bool letterIsDataVolume(int diskNumber, char16_t driveLetter) {
  DiskDrive disk;
  if (diskNumber < 0 || driveLetter == 0 || !disk.probe(diskNumber, true)) return false;
  // While a make is unfinished its UEFI partition may be the stick's only
  // one and hold the letter the data volume had.
  for (const PartitionEntry& e : disk.copyEntries())
    if (e.letter != 0 && static_cast<char16_t>(e.letter) == driveLetter)
      return !isOurUefiPartition(e, disk.diskSize(), true);
  return false;  // the letter names no volume of this stick (any more)
}

void decorateDataVolume(int diskNumber, char16_t driveLetter) {
  if (letterIsDataVolume(diskNumber, driveLetter)) decorateVolume(driveLetter);
}

char16_t stickDataVolumeLetter(int diskNumber) {
  DiskDrive disk;
  if (diskNumber < 0 || !disk.probe(diskNumber, true)) return 0;
  for (const PartitionEntry& e : disk.copyEntries())
    if (e.letter != 0 && !isOurUefiPartition(e, disk.diskSize(), true)) return static_cast<char16_t>(e.letter);
  return 0;
}

void decorateStickDataVolume(int diskNumber) {
  const char16_t letter = stickDataVolumeLetter(diskNumber);
  if (letter != 0) decorateVolume(letter);
}
