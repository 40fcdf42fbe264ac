/*
 * Imitates volumes for a file-backed stick from a list of letters and start bytes in an
 * environment variable. seamLetters parses the list anew at each call and seamStick picks the
 * disk, so no state is shared and changes show at once. Names are built from kPrefix, and
 * wineSeamLetter takes them apart again. wineSeamDeviceNumber ties a letter to a partition by
 * comparing start bytes with the disk's current layout.
 */
#include "platform/win32/volumes/wine_volumes.h"

#include <cstdlib>
#include <sstream>

#include "platform/disk_handle.h"
#include "platform/win32/disks/disk_registry.h"

namespace platform {
namespace detail {

namespace {

constexpr char kVariable[] = "VOSTREL_WINE_STICK_VOLUMES";
constexpr char kPrefix[] = "\\\\?\\Volume{vostrel-wine-";

struct SeamLetter {
  char letter = 0;
  unsigned long long start = 0;
};

// The shipped programs never read the variable: the seam is for tests alone.
std::vector<SeamLetter> seamLetters() {
  std::vector<SeamLetter> out;
#ifdef VOSTREL_TEST_HOOKS
  const char* text = std::getenv(kVariable);
#else
  const char* text = nullptr;
#endif
  if (!text) return out;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ';');) {
    // Malformed items are skipped, not reported. "E=1048576" passes; "E=" is too short and "e=5"
    // has a lower-case letter.
    if (item.size() < 3 || item[1] != '=' || item[0] < 'C' || item[0] > 'Z') continue;
    char* end = nullptr;
    const unsigned long long start = std::strtoull(item.c_str() + 2, &end, 10);
    // The number must reach the end of the item, so "E=12x" is dropped.
    if (*end != '\0') continue;
    out.push_back({item[0], start});
  }
  return out;
}

// The file-backed stick the seam speaks for: the first one attached.
bool seamStick(DiskInfo& out) {
  for (const DiskInfo& d : listDisks())
    if (d.fileBacked) {
      out = d;
      return true;
    }
  return false;
}

}  // namespace

std::vector<std::string> wineSeamVolumeNames() {
  std::vector<std::string> names;
  DiskInfo stick;
  if (!seamStick(stick)) return names;
  for (const SeamLetter& s : seamLetters()) names.push_back(std::string(kPrefix) + s.letter + "}\\");
  return names;
}

// Accepts a name with or without the closing backslash, since it looks no further than the '}'. It
// does not ask whether a stick is attached.
char wineSeamLetter(const std::string& volume) {
  const std::string prefix(kPrefix);
  if (volume.size() < prefix.size() + 2 || volume.compare(0, prefix.size(), prefix) != 0 ||
      volume[prefix.size() + 1] != '}')
    return 0;
  const char letter = volume[prefix.size()];
  for (const SeamLetter& s : seamLetters())
    if (s.letter == letter) return letter;
  return 0;
}

bool isWineSeamDrive(char letter) {
  DiskInfo stick;
  if (!seamStick(stick)) return false;
  for (const SeamLetter& s : seamLetters())
    if (s.letter == letter) return true;
  return false;
}

bool wineSeamDeviceNumber(char letter, VolumeDeviceNumber& out) {
  DiskInfo stick;
  if (!seamStick(stick)) return false;
  for (const SeamLetter& s : seamLetters()) {
    if (s.letter != letter) continue;
    DiskHandle disk = DiskHandle::open(stick.number, DiskAccess::Read);
    DriveLayout layout;
    if (!disk.isOpen() || !disk.getLayout(layout)) return false;
    for (const LayoutRecord& r : layout.records) {
      // Type 0 marks an empty table entry, which must not match even when its start is equal.
      if (r.type == 0 || r.startOffset != s.start) continue;
      out.diskNumber = stick.number;
      out.partitionNumber = r.partitionNumber;
      return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace platform
