#pragma once
// A route: the host directory that stands for a volume's root while the
// partition's files are used, and what finishing it means. The volume
// registry keeps one per volume and finishes it before anything else touches
// the volume's sectors; the kinds (one per file system) live in routes/.
//
// Paths given to a route are relative to the volume's root, '/' separated,
// without a leading '/'; "" is the root itself.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
namespace detail {

class Route {
 public:
  virtual ~Route() = default;
  // Host directory standing for the root; files written below it end up on
  // the volume once the route is finished (at once for a mount).
  virtual const std::string& root() const = 0;
  // Mount point to take down should the process crash; empty for none.
  virtual std::string mountPoint() const { return std::string(); }
  // Unmounts or copies in. The route is of no further use afterwards.
  virtual bool finish() = 0;
  // The volume is gone: take the route down without writing what it still
  // holds back to where the volume was.
  virtual void abandon() { finish(); }

  virtual bool exists(const std::string& rel) = 0;
  // kInvalidFileAttributes when the path does not exist.
  virtual uint32_t attributes(const std::string& rel) = 0;
  virtual bool setAttributes(const std::string& rel, uint32_t attributes) = 0;
  virtual bool remove(const std::string& rel) = 0;
  // Makes an existing file readable below root (FAT: fetched from the volume).
  virtual bool fetch(const std::string& rel) = 0;
  // Makes the parent folders of rel exist below root when they exist on the
  // volume (FAT: created in the staging folder).
  virtual bool prepareParents(const std::string& rel) = 0;
};

// Makes the route for a volume holding a file system of blkid's type name
// on device; dir is an empty directory for the mount point or staging
// folder. Null, with lastError() set, when there is no route for that type.
using RouteOpener = std::shared_ptr<Route> (*)(const std::string& fsType, const std::string& device,
                                               const std::string& dir);

}  // namespace detail
}  // namespace platform
