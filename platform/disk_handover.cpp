/*
 * Turns a list of disks into one tab-separated line each for an environment variable, and parses
 * such text back into a list. Writer and parser must agree on the field order and the two kind
 * words. The stick record helpers only build strings from their arguments.
 */
#include "platform/disk_handover.h"

#include <cstring>
#include <sstream>

#include "platform/disk_handle.h"

namespace platform {

namespace {

constexpr char kDiskKind[] = "disk";
constexpr char kStickKind[] = "stick";

// At most three digits keeps n at 999 or below, so it cannot overflow; on failure out stays
// untouched.
bool parseNumber(const std::string& text, int& out) {
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

}  // namespace

std::string diskNumbersEntry(const std::vector<HandedDisk>& disks) {
  std::string text;
  for (const HandedDisk& d : disks) {
    if (d.virtualStick) {
      if (d.imagePath.find_first_of("\t\n") != std::string::npos) continue;
      text += std::to_string(d.number) + "\t" + kStickKind + "\t" + d.name + "\t" + d.deviceId +
              "\t" + d.imagePath + "\n";
    } else {
      text += std::to_string(d.number) + "\t" + kDiskKind + "\t" + d.name + "\t" + d.deviceId + "\n";
    }
  }
  return std::string(kDiskNumbersVariable) + "=" + text;
}

bool isDiskNumbersEntry(const char* entry) {
  // sizeof counts the closing null, hence the minus one. The '=' test rejects longer names that
  // begin the same.
  const size_t n = sizeof kDiskNumbersVariable - 1;
  return entry && std::strncmp(entry, kDiskNumbersVariable, n) == 0 && entry[n] == '=';
}

std::vector<HandedDisk> parseDiskNumbers(const std::string& text) {
  std::vector<HandedDisk> disks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    HandedDisk d;
    // The size test must come first, since it guards f[0] and f[3].
    if (f.size() < 4 || !parseNumber(f[0], d.number) || d.number >= kMaxPhysicalDrives ||
        f[3].empty())
      continue;
    d.name = f[2];
    d.deviceId = f[3];
    // An empty image path after the last tab yields only four fields, so such a stick fails here
    // and is dropped by the next test.
    if (f[1] == kStickKind && f.size() == 5) {
      d.virtualStick = true;
      d.imagePath = f[4];
    } else if (f[1] != kDiskKind) {
      continue;
    }
    disks.push_back(d);
  }
  return disks;
}

std::string stickRecordName(const std::string& deviceId) {
  std::string name = "stick-" + deviceId;
  // Device id "8:16" gives "stick-8-16", a single path component.
  for (char& c : name)
    if (c == ':' || c == '/' || c == '\\') c = '-';
  return name;
}

std::string stickRecordText(unsigned long long processStart, const std::string& imagePath) {
  return std::to_string(processStart) + "\t" + imagePath + "\n";
}

}  // namespace platform
