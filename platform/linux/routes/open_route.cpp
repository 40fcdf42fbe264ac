// The route kind for a volume's file system.
#include "platform/error.h"
#include "platform/linux/routes/routes.h"

namespace platform {
namespace detail {

std::shared_ptr<Route> openRoute(const std::string& fsType, const std::string& device,
                                 const std::string& dir) {
  if (fsType == "ntfs") return openNtfsRoute(device, dir);
  if (fsType == "vfat") return openFatRoute(device, dir);
  setLastError("a volume holding " + fsType + " has no file route on this system");
  return nullptr;
}

}  // namespace detail
}  // namespace platform
