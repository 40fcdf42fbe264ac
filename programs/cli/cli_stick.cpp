/*
 * Collects the words that name a stick, attaches image files as virtual sticks and resolves the
 * result to a disk number. attachImages has to run before targetDisk, since an image has no number
 * until it is attached. The free functions check a command line and look up a disk without any
 * StickOptions.
 */
#include "programs/cli/cli_stick.h"

#include <algorithm>

#include <cstdlib>

#include "disk/device_text.h"
#include "maker/stick_list.h"
#include "platform/disk_handle.h"
#include "platform/error.h"

namespace {

constexpr int kMaxSticks = 10;  // the window's stick table

}  // namespace

// attached_ holds only numbers still to be detached; a failed attachImages leaves it empty.
StickOptions::~StickOptions() {
  for (int n : attached_) platform::detachVirtualStick(n);
}

// On success i rests on the value, and the caller's loop steps past it: "--disk" "3" at i 0 stores
// "3" and leaves i at 1.
bool StickOptions::take(const std::vector<std::string>& args, size_t& i, std::string& error) {
  const std::string& a = args[i];
  std::string* target = a == "--stick-image"   ? nullptr
                        : a == "--disk"         ? &disk_
                        : a == "--stick-maker"  ? &shownAs_.vendor
                        : a == "--stick-model"  ? &shownAs_.model
                                                : nullptr;
  // A null target means either --stick-image or an unknown word, so the name is tested again.
  if (!target && a != "--stick-image") return false;
  if (i + 1 >= args.size()) {
    error = a + " 缺少取值";
    return true;
  }
  const std::string& value = args[++i];
  if (target)
    *target = value;
  else
    images_.push_back(value);
  return true;
}

bool StickOptions::attachImages(std::string& error) {
  for (const std::string& image : images_) {
    // Runs after all options are read, so the maker and model apply to every image wherever they
    // stood.
    const int number = platform::attachVirtualStick(image, shownAs_);
    if (number < 0) {
      error = platform::lastError();
      for (int n : attached_) platform::detachVirtualStick(n);
      // Without this the destructor would detach the same numbers a second time.
      attached_.clear();
      return false;
    }
    attached_.push_back(number);
  }
  return true;
}

int StickOptions::targetDisk(std::string& error) {
  if (!disk_.empty()) return diskNumberOf(disk_, error);
  // With neither a disk nor an image this returns -1 and leaves error unset.
  return attached_.empty() ? -1 : attached_.front();
}

int diskNumberOf(const std::string& text, std::string& error) {
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    // The length limit keeps strtol from overflowing: "0007" gives 7, "12345" gives -1 and is
    // refused.
    const long n = text.size() <= 4 ? std::strtol(text.c_str(), nullptr, 10) : -1;
    if (n < 0 || n >= platform::kMaxPhysicalDrives) {
      error = "没有编号为 " + text + " 的磁盘";
      return -1;
    }
    return static_cast<int>(n);
  }
  const int n = platform::diskNumberOfDevice(text);
  if (n < 0) error = platform::lastError();
  return n;
}

bool listedStick(int diskNumber, UsbDeviceRecord& out) {
  UsbDeviceRecord sticks[kMaxSticks];
  const int count = listSticks(sticks, kMaxSticks);
  for (int i = 0; i < count; ++i)
    if (sticks[i].diskNumber == diskNumber) {
      out = sticks[i];
      return true;
    }
  return false;
}

// Words without a leading "--" are passed over here and left to the option parser.
std::string commandLineProblem(const std::vector<std::string>& args, const std::vector<std::string>& takingValues) {
  std::vector<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.compare(0, 2, "--") != 0) continue;
    // This covers --stick-image too, so a command line checked here can name one image at most.
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) return a + " 只能给一次";
    seen.push_back(a);
    if (std::find(takingValues.begin(), takingValues.end(), a) == takingValues.end()) continue;
    if (i + 1 >= args.size()) return a + " 缺少取值";
    if (args[i + 1].compare(0, 2, "--") == 0) return a + " 缺少取值（其后是选项 " + args[i + 1] + "）";
    ++i;
  }
  return std::string();
}
