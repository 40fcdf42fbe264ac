/*
 * Turns the stick records and byte counts it is given into the strings shown in the stick list and
 * the job log. The list entry prints the record's own sizeGb, while the identity line derives its
 * size from sizeBytes; both pass through one rounding helper. Nothing here keeps state.
 */
#include "disk/device_text.h"

#include <cmath>
#include <cstdio>

const char kNoStickText[] = "请插入用来制作的U盘！";
const char kNoRightsText[] = "需要管理员权限：请用 pkexec 或 sudo 运行";

namespace {

// Rounds once to whole hundredths and prints two integers, so no locale can change the full stop:
// 14.05 becomes 1405, then "14.05", where %02 keeps the zero.
std::string twoDecimals(double value) {
  long long hundredths = std::llround(value * 100.0);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", hundredths / 100, hundredths % 100);
  return buf;
}

}  // namespace

std::string stickEntryText(const UsbDeviceRecord& record, bool withLetter) {
  std::string head = "(hd" + std::to_string(record.diskNumber) + ") ";
  if (withLetter) head = std::string(1, record.letter) + ":\\" + head;
  std::string name = record.label.empty() ? std::string("可移动磁盘") : record.label;
  std::string entry = head + name + " (" + twoDecimals(record.sizeGb) + "GB)";
  if (record.writeProtected) entry += " [写保护]";
  return entry;
}

std::string sizeText(uint64_t bytes) { return twoDecimals(static_cast<double>(bytes) / 1073741824.0) + " GiB"; }

std::string stickIdentityLine(const UsbDeviceRecord& record) {
  std::string line = "disk " + std::to_string(record.diskNumber);
  if (!record.devicePath.empty()) line += ", " + record.devicePath;
  if (!record.imagePath.empty()) line += ", image " + record.imagePath;
  std::string name = record.vendor;
  if (!record.model.empty()) name += (name.empty() ? "" : " ") + record.model;
  line += ", " + (name.empty() ? std::string("maker and model unknown") : name);
  return line + ", " + sizeText(record.sizeBytes);
}
