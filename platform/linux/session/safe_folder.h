#pragma once
// The one way the Linux backend writes files as root: a folder held open by
// its descriptor, reached from "/" one name at a time without following a
// link, every folder on the way checked for owner and mode. Files and folders
// below it are reached by name from the held descriptor (openat with
// O_NOFOLLOW), new files are made with O_EXCL, so neither a link planted in
// the folder nor the folder swapped for another under a running job can send
// a write elsewhere.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {
namespace detail {

class SafeFolder {
 public:
  SafeFolder() = default;
  ~SafeFolder();
  SafeFolder(SafeFolder&& other) noexcept;
  SafeFolder& operator=(SafeFolder&& other) noexcept;
  SafeFolder(const SafeFolder&) = delete;
  SafeFolder& operator=(const SafeFolder&) = delete;

  // Opens the folder at `path` (absolute, or relative to the current folder),
  // making missing folders (mode 0700) when `make` is set. Every folder on the
  // way belongs to root or to `owner`; one that others may write must be a
  // sticky folder of root's (as /tmp) and may not be the last. The last one
  // belongs to `owner` and no one else may write it. Folders made for an
  // owner other than root are handed to owner and group. Not open (with
  // lastError()) when any of that fails.
  static SafeFolder open(const std::string& path, uid_t owner, gid_t group, bool make);

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The path it was opened by, with a trailing "/". What lies there now may
  // be another folder; the descriptor is what counts.
  const std::string& path() const { return path_; }

  // A plain file of this folder by name (no "/"), opened with `flags`
  // (O_CREAT with O_EXCL for a new one) and never through a link. An existing
  // file must be a plain one with a single name that belongs to the owner; a
  // new one gets `mode` and is handed to the owner. -1 with lastError().
  int openFile(const std::string& name, int flags, mode_t mode) const;
  // Writes a private file (0600), replacing its content or appended to it.
  bool writeFile(const std::string& name, const char* data, size_t size, bool append) const;
  // Writes a whole file under a temporary name and renames it into place.
  bool replaceFile(const std::string& name, const std::string& text) const;
  // A new private folder (0700) of this folder; fails when the name exists.
  SafeFolder makeFolder(const std::string& name) const;
  // An existing folder of this folder, checked as open() checks the last one.
  SafeFolder folder(const std::string& name) const;
  // Names of the plain files (not links, not folders) in the folder.
  std::vector<std::string> fileNames() const;
  // Names of everything in the folder but "." and "..".
  std::vector<std::string> names() const;
  bool exists(const std::string& name) const;
  bool removeFile(const std::string& name) const;
  // Removes a file, a link or a whole tree by name, never following a link
  // and never leaving the file system it starts on. False when something
  // stayed (a mount point still in use, for one).
  bool removeTree(const std::string& name) const;

 private:
  int fd_ = -1;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::string path_;
};

}  // namespace detail
}  // namespace platform
