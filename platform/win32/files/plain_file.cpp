#include "platform/win32/files/plain_file.h"

#include <windows.h>

#include "platform/error.h"

namespace platform {
namespace detail {

// A device path ("\\.\PhysicalDrive0", "\\?\Volume{...}", "C:") names a disk
// or volume, not an image: taken as a file-backed stick it would pass the
// write guard. Only a path to a file on a file system is an image.
bool isDevicePath(const std::string& p) {
  const bool deviceNamespace = p.size() >= 4 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') &&
                               (p[2] == '.' || p[2] == '?') && (p[3] == '\\' || p[3] == '/');
  if (deviceNamespace) {
    const std::string rest = p.substr(4);
    const bool driveFile = rest.size() > 3 && rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/');
    const bool unc = rest.compare(0, 4, "UNC\\") == 0;
    return !(p[2] == '?' && (driveFile || unc));
  }
  return p.size() == 2 && p[1] == ':';
}

bool isPlainFile(void* handle, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  // Both fail on a disk's or volume's handle.
  const bool ok = !isDevicePath(path) && GetFileType(handle) == FILE_TYPE_DISK &&
                  GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                  GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
                  !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
                  !standard.Directory;
  if (!ok) setLastError(path + ": not a plain file on a file system");
  return ok;
}

}  // namespace detail
}  // namespace platform
