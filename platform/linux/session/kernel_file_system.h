#pragma once
// Whether a held file lies on one of the kernel's own file systems (proc,
// sysfs, debugfs and their kin): such a file is no data of the user's, and
// some show more to a process with root's rights, so a file opened again
// through the held descriptor's link would be read as root sees it.

namespace platform::detail {

// True also when the file system cannot be told.
bool onKernelFileSystem(int fd);

}  // namespace platform::detail
