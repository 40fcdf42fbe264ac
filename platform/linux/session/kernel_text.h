#pragma once
// The kernel's small text files (sysfs, /proc) and the device numbers they
// hold, read the one way every layer of the Linux backend reads them.
#include <sys/types.h>

#include <string>

namespace platform {
namespace detail {

// The file's first line, without its end; empty when it cannot be read.
std::string readFirstLine(const std::string& path);
// "8:16" as sysfs writes a device number; 0 for anything else.
dev_t parseDev(const std::string& text);
// The other way round, for paths below /sys/dev/block.
std::string devText(dev_t dev);
// The file a loop device shows, as sysfs names it; empty when it is none.
std::string loopBackingFile(dev_t rdev);

}  // namespace detail
}  // namespace platform
