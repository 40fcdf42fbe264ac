/*
 * Turns a listed stick into a choice that can be kept, and later matches that choice against a
 * fresh listing. The match has two stages: the place (path, number or both) finds one record, then
 * identityChange() decides whether it is still the same stick.
 */
#include "maker/stick_choice.h"

namespace {

constexpr int kMaxListed = 10;  // the window's stick table

// Says that nothing was changed, so refusals ending in it are true only before the first write.
const char kChooseAgain[] = "，未做任何改动；请重新选择U盘";

}  // namespace

std::string StickChoice::placeText() const {
  return devicePath.empty() ? "磁盘 " + std::to_string(diskNumber) : devicePath;
}

StickChoice choiceOf(const UsbDeviceRecord& listed) {
  StickChoice c;
  c.devicePath = listed.devicePath;
  c.diskNumber = listed.diskNumber;
  c.sizeBytes = listed.sizeBytes;
  c.serial = listed.serial;
  c.imageDevice = listed.imageDevice;
  c.imageFile = listed.imageFile;
  return c;
}

std::string identityChange(const StickChoice& chosen, const UsbDeviceRecord& now) {
  std::string what;
  // Only the first difference is told, size before serial before image. Two empty serials count as
  // equal.
  if (now.sizeBytes != chosen.sizeBytes)
    what = "大小不同（选择时 " + std::to_string(chosen.sizeBytes) + " 字节，现在 " + std::to_string(now.sizeBytes) +
           " 字节）";
  else if (now.serial != chosen.serial)
    what = "序列号不同";
  else if (now.imageDevice != chosen.imageDevice || now.imageFile != chosen.imageFile)
    what = "映像文件已换成另一个";
  if (what.empty()) return std::string();
  return chosen.placeText() + " 已不是选择时的那个U盘（" + what + "）" + kChooseAgain;
}

bool findChosenStick(const StickChoice& chosen, const UsbDeviceRecord* listed, int count, UsbDeviceRecord* stick,
                     std::string* why) {
  const bool byPath = !chosen.devicePath.empty();
  const bool byNumber = chosen.diskNumber >= 0;
  const UsbDeviceRecord* found = nullptr;
  // A choice with neither path nor number skips the loop and is refused as not found.
  for (int i = 0; i < count && (byPath || byNumber); ++i) {
    const UsbDeviceRecord& s = listed[i];
    const bool atPath = byPath && s.devicePath == chosen.devicePath;
    const bool atNumber = byNumber && s.diskNumber == chosen.diskNumber;
    // For a choice of /dev/sdb and disk 2, a record of /dev/sdb with disk 3 ends the search, while
    // /dev/sdc with disk 5 is passed over.
    if ((byPath && !atPath) || (byNumber && !atNumber)) {
      // A path and a number that name two different sticks.
      if (atPath || atNumber) {
        *why = chosen.devicePath + " 与磁盘编号 " + std::to_string(chosen.diskNumber) + " 不是同一个U盘" + kChooseAgain;
        return false;
      }
      continue;
    }
    found = &s;
    break;
  }
  // Compared as text with the engine's own listing: the path is never opened.
  if (!found) {
    *why = chosen.placeText() + " 不是可移动U盘，拒绝写入";
    return false;
  }
  *why = identityChange(chosen, *found);
  // The caller's record is written only once this text has come back empty.
  if (!why->empty()) return false;
  *stick = *found;
  return true;
}

bool findChosenStick(const StickChoice& chosen, UsbDeviceRecord* stick, std::string* why) {
  UsbDeviceRecord listed[kMaxListed];
  const int count = listUsbDevices(listed, kMaxListed);
  return findChosenStick(chosen, listed, count, stick, why);
}
