/*
 * Reads sysfs text into values and turns device numbers back into sysfs paths: device 7:0 is
 * looked up at /sys/dev/block/7:0/loop/backing_file.
 */
#include "platform/linux/session/kernel_text.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>

namespace platform {
namespace detail {

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

dev_t parseDev(const std::string& text) {
  unsigned ma = 0, mi = 0;
  // Both numbers must be read, so "8" alone gives 0.
  if (std::sscanf(text.c_str(), "%u:%u", &ma, &mi) != 2) return 0;
  return makedev(ma, mi);
}

std::string devText(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

std::string loopBackingFile(dev_t rdev) {
  return readFirstLine("/sys/dev/block/" + devText(rdev) + "/loop/backing_file");
}

}  // namespace detail
}  // namespace platform
