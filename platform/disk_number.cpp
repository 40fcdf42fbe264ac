/*
 * Checks a disk number against 0 to kMaxPhysicalDrives - 1, setting the last error only when it is
 * refused.
 */
#include <string>

#include "platform/disk_handle.h"
#include "platform/error.h"

namespace platform {

bool isDiskNumberInRange(int number) {
  if (number >= 0 && number < kMaxPhysicalDrives) return true;
  setLastError("disk number " + std::to_string(number) + " is out of range 0.." +
               std::to_string(kMaxPhysicalDrives - 1));
  return false;
}

}  // namespace platform
