#pragma once
// Whether a path and its open handle are a plain file on a file system: a
// disk, volume or folder opened as a "file" would let a file-backed stick
// or a package read pass by the disk rules.
#include <string>

namespace platform {
namespace detail {

// "\\.\PhysicalDrive0", "\\?\Volume{...}", "C:" and the like.
bool isDevicePath(const std::string& path);
// True for a handle of a plain file (not a disk, volume or folder); otherwise
// false with lastError().
bool isPlainFile(void* handle, const std::string& path);

}  // namespace detail
}  // namespace platform
