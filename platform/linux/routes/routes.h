#pragma once
// The kinds of route, one per file system: NTFS through an ntfs-3g mount
// (ntfs_route.cpp), FAT through a staging folder that mtools copies in
// (fat_route.cpp). The interface they serve is volumes/route.h.
#include <memory>
#include <string>

#include "platform/linux/volumes/route.h"

namespace platform {
namespace detail {

// dir: an empty directory for the mount point or staging folder.
std::shared_ptr<Route> openNtfsRoute(const std::string& device, const std::string& dir);
std::shared_ptr<Route> openFatRoute(const std::string& device, const std::string& dir);
// The kind for a blkid type name ("ntfs", "vfat"); a RouteOpener.
std::shared_ptr<Route> openRoute(const std::string& fsType, const std::string& device,
                                 const std::string& dir);

}  // namespace detail
}  // namespace platform
