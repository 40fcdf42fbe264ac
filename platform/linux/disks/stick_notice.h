#pragma once
// The notice a run as root posts of every virtual stick it attaches, so that
// a window running as the user can list the stick without disk rights. The
// notices lie in "/run/vostrel-sticks", a folder only root may write, one
// file per loop device that everyone may read. A notice only describes: it
// makes nothing writable, and a process that writes disks goes by its own
// registry, never by a notice.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {
namespace detail {

struct StickNotice {
  uint32_t attachedBy = 0;  // the process that attached the stick
  std::string imagePath;
  std::string vendor;
  std::string model;
  // The image file's device and file numbers, as the attaching run holds it.
  uint64_t imageDevice = 0;
  uint64_t imageFile = 0;
};

// Posted by root only; a stick whose image path or identity holds a line
// break goes without (it is then not listed without disk rights).
void postStickNotice(dev_t rdev, const StickNotice& notice);
// Takes this process's notice of the device away.
void withdrawStickNotice(dev_t rdev);

// The notice of loop device rdev, when root posted it, the process that
// posted it still runs, and the device still shows the noticed image.
bool readStickNotice(dev_t rdev, StickNotice& out);

}  // namespace detail
}  // namespace platform
