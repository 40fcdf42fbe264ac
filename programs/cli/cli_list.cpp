#include "programs/cli/cli_list.h"

#include <cstdio>

#include "disk/device_text.h"
#include "disk/usb_device_record.h"
#include "maker/stick_list.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kTableSize = 10;  // the window's stick table

}  // namespace

int cliList(const std::vector<std::string>& args) {
  std::vector<std::string> images;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--stick-image" && i + 1 < args.size()) {
      images.push_back(args[++i]);
    } else {
      std::fprintf(stderr, "vostrel-cli list: unexpected argument \"%s\"\n", args[i].c_str());
      std::fprintf(stderr, "usage: vostrel-cli list [--stick-image FILE]...\n");
      return kExitUsage;
    }
  }

  std::vector<int> attached;
  for (const std::string& image : images) {
    int number = platform::attachVirtualStick(image);
    if (number < 0) {
      std::fprintf(stderr, "vostrel-cli list: %s\n", platform::lastError().c_str());
      for (int n : attached) platform::detachVirtualStick(n);
      return kExitUsage;
    }
    attached.push_back(number);
  }

  UsbDeviceRecord table[kTableSize];
  int count = listSticks(table, kTableSize);
  if (count == 0) std::printf("%s\n", kNoStickText);
  for (int i = 0; i < count; ++i)
    std::printf("%s\t%s\n", stickEntryText(table[i]).c_str(),
                table[i].losslessOk ? "lossless" : "standard");
  std::fflush(stdout);

  for (int n : attached) platform::detachVirtualStick(n);
  return 0;
}
