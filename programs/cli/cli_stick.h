#pragma once
// How a command names its stick: --disk with a number from "list" or a
// device path, or --stick-image files attached as virtual sticks for the
// command (shown as --stick-maker and --stick-model say). The attached
// sticks are detached when the command's StickOptions ends.
#include <string>
#include <vector>

#include "disk/usb_device_record.h"
#include "platform/virtual_stick.h"

// What makes a job's command line unusable before any option is read: an
// option given twice, or an option that takes a value followed by another
// option or by nothing. Empty when there is nothing.
std::string commandLineProblem(const std::vector<std::string>& args, const std::vector<std::string>& takingValues);

class StickOptions {
 public:
  StickOptions() = default;
  ~StickOptions();
  StickOptions(const StickOptions&) = delete;
  StickOptions& operator=(const StickOptions&) = delete;

  // Takes args[i] (and its value) when it is one of the stick options and
  // moves i past it. Returns false when args[i] is none of them; sets error
  // when it is one without its value.
  bool take(const std::vector<std::string>& args, size_t& i, std::string& error);

  const std::vector<std::string>& images() const { return images_; }
  bool hasDisk() const { return !disk_.empty(); }
  const std::string& diskText() const { return disk_; }

  // Attaches every image; false with the error (nothing left attached).
  bool attachImages(std::string& error);
  // The disk numbers of the attached images, in order.
  const std::vector<int>& attached() const { return attached_; }

  // The one stick of a job: the disk --disk names or the one image. -1 with
  // the error when --disk names no disk.
  int targetDisk(std::string& error);

 private:
  std::vector<std::string> images_;
  std::string disk_;
  platform::StickIdentity shownAs_;
  std::vector<int> attached_;
};

// The usage error of a job's command line that names no stick, or more than
// one.
constexpr char kOneStickText[] = "--disk 和 --stick-image 必须给出其中之一，且只能给一个";

// The disk --disk names: a number from "list", or a device path. -1 with
// the error otherwise.
int diskNumberOf(const std::string& text, std::string& error);

// The record of the stick the program lists with this disk number; false
// when it lists none (not a removable USB stick, or no such disk).
bool listedStick(int diskNumber, UsbDeviceRecord& out);
