/*
 * Asks the held descriptor, not a path, which file system it lies on and matches the magic number
 * against a fixed list; an unanswered question counts as a match.
 */
#include "platform/linux/session/kernel_file_system.h"

#include <linux/magic.h>
#include <sys/statfs.h>

namespace platform::detail {

bool onKernelFileSystem(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace platform::detail
