/*
 * Walks a path one folder at a time by descriptor, checks owner and mode at each step, and does
 * all later work relative to the folder it ends in. open() gives the first SafeFolder;
 * makeFolder() and folder() derive others that carry the same owner and group. Each object owns
 * its descriptor and closes it when destroyed. Writing goes through openFile(), which checks what
 * was really opened before a byte is written. Failures show as a closed object, -1 or false.
 */
#include "platform/linux/session/safe_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace platform {
namespace detail {

namespace {

// O_NOFOLLOW guards just the last part of a path, which is enough here because each openat gets a
// single name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string errnoText() { return std::strerror(errno); }

// Keeps a name to one entry directly in the held folder: a "/" would let the kernel walk through
// folders nobody checked, and ".." would leave the held one.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A folder on the way to the one asked for.
bool passable(const struct stat& st, uid_t owner) {
  // Root's 1777 passes, because the sticky bit keeps users from renaming or deleting entries that
  // are not theirs. Root's 0777 fails, and so does 1777 when the user owns it.
  if (st.st_uid != 0 && st.st_uid != owner) return false;
  if ((st.st_mode & kOthersWrite) == 0) return true;
  return st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

// The folder asked for itself.
bool ownFolder(const struct stat& st, uid_t owner) {
  // Group write counts as others writing: 0755 passes, 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & kOthersWrite) == 0;
}

// Drops empty parts and ".", so "//a/./b/" gives "a" and "b". A ".." is kept for open() to refuse.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = slash + 1;
  }
  return parts;
}

}  // namespace

SafeFolder::~SafeFolder() {
  if (fd_ >= 0) ::close(fd_);
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept
    : fd_(other.fd_), owner_(other.owner_), group_(other.group_), path_(std::move(other.path_)) {
  // The source must forget the descriptor, or its destructor would close it while this object
  // still uses it.
  other.fd_ = -1;
}

SafeFolder& SafeFolder::operator=(SafeFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    owner_ = other.owner_;
    group_ = other.group_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

SafeFolder SafeFolder::open(const std::string& path, uid_t owner, gid_t group, bool make) {
  SafeFolder out;
  if (path.empty()) {
    setLastError("open folder: empty path");
    return out;
  }
  const bool absolute = path[0] == '/';
  int fd = ::open(absolute ? "/" : ".", kFolderFlags);
  if (fd < 0) {
    setLastError("open folder " + path + ": " + errnoText());
    return out;
  }
  // The path walked so far, kept for messages only; the walk itself goes by descriptor.
  std::string where = absolute ? "" : ".";
  const std::vector<std::string> parts = split(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    where += "/" + part;
    if (part == "..") {
      ::close(fd);
      setLastError("open folder " + path + ": \"..\" is not followed");
      return out;
    }
    bool made = false;
    if (make) {
      // Making comes first and EEXIST is no failure, so there is no gap between a look and the
      // making. `made` stays false for a folder that was there already, which is therefore never
      // handed to another owner.
      made = mkdirat(fd, part.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) {
        setLastError("create folder " + where + ": " + errnoText());
        ::close(fd);
        return out;
      }
    }
    const int next = openat(fd, part.c_str(), kFolderFlags);
    ::close(fd);
    if (next < 0) {
      setLastError("open folder " + where + ": " +
                   (errno == ELOOP || errno == ENOTDIR ? std::string("not a folder (a link is not followed)")
                                                       : errnoText()));
      return out;
    }
    fd = next;
    // A new folder belongs to the effective user. It must change hands before the check below,
    // which would refuse it as the last folder of another owner.
    if (made && owner != geteuid() && fchown(fd, owner, group) != 0) {
      setLastError("hand " + where + " to its user: " + errnoText());
      ::close(fd);
      return out;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      setLastError("open folder " + where + ": " + errnoText());
      ::close(fd);
      return out;
    }
    const bool last = i + 1 == parts.size();
    // The last folder gets the strict test, those before it the looser one: for "/tmp/a" root's
    // sticky /tmp is passed through, while "/tmp" alone is refused.
    if (last ? !ownFolder(st, owner) : !passable(st, owner)) {
      setLastError("folder " + where + " belongs to user " + std::to_string(st.st_uid) + " with mode " +
                   std::to_string(st.st_mode & 07777) + ": others could change what lies in it");
      ::close(fd);
      return out;
    }
  }
  // "/" and "." leave no parts, so the loop checked nothing and the starting folder is itself the
  // one asked for.
  if (parts.empty()) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !ownFolder(st, owner)) {
      setLastError("folder " + path + " is not a private folder of its user");
      ::close(fd);
      return out;
    }
  }
  out.fd_ = fd;
  out.owner_ = owner;
  out.group_ = group;
  out.path_ = path.back() == '/' ? path : path + "/";
  return out;
}

int SafeFolder::openFile(const std::string& name, int flags, mode_t mode) const {
  if (!isOpen() || !plainName(name)) {
    setLastError("open file " + path_ + name + ": not a plain name in an open folder");
    return -1;
  }
  // Without O_NONBLOCK, opening a FIFO that lies under this name could wait for its other end
  // before the type check is reached.
  const int fd = openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    setLastError("open file " + path_ + name + ": " +
                 (errno == ELOOP ? std::string("it is a link, which is not followed") : errnoText()));
    return -1;
  }
  struct stat st {};
  // A second hard link would let a write here change a file known elsewhere by another name. The
  // process's own uid is accepted too, since a file root has just created is still root's until
  // the handover below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != owner_ && st.st_uid != geteuid())) {
    setLastError("open file " + path_ + name + ": not a plain file of its own with one name");
    ::close(fd);
    return -1;
  }
  // Once it is known to be a plain file, the caller gets a descriptor in the usual blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_CREAT) && st.st_uid != owner_ && fchown(fd, owner_, group_) != 0) {
    setLastError("hand " + path_ + name + " to its user: " + errnoText());
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SafeFolder::writeFile(const std::string& name, const char* data, size_t size, bool append) const {
  const int fd = openFile(name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  // A file an older build left open to everyone is closed again.
  fchmod(fd, 0600);
  size_t done = 0;
  // write() may take less than it was given: of 10 bytes it may take 4, and the next round offers
  // the 6 from offset 4. A signal before any byte was written just repeats the round.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      setLastError("write file " + path_ + name + ": " + errnoText());
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) {
    setLastError("write file " + path_ + name + ": " + errnoText());
    return false;
  }
  return true;
}

bool SafeFolder::replaceFile(const std::string& name, const std::string& text) const {
  const std::string temporary = name + ".new";
  // A temporary file left by an interrupted run would make O_EXCL fail, so it goes first.
  unlinkat(fd_, temporary.c_str(), 0);
  const int fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() stands first so that it runs whether or not the write succeeded. The rename comes only
  // after a full write and swaps the name in one step: a reader finds the old content or the new,
  // never a part.
  if (::close(fd) != 0 || !written || renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
    setLastError("write file " + path_ + name + ": " + errnoText());
    unlinkat(fd_, temporary.c_str(), 0);
    return false;
  }
  return true;
}

SafeFolder SafeFolder::makeFolder(const std::string& name) const {
  if (!isOpen() || !plainName(name)) {
    setLastError("create folder " + path_ + name + ": not a plain name in an open folder");
    return SafeFolder();
  }
  // Unlike open(), an existing name is a failure here.
  if (mkdirat(fd_, name.c_str(), 0700) != 0) {
    setLastError("create folder " + path_ + name + ": " + errnoText());
    return SafeFolder();
  }
  // folder() also accepts one owned by the process itself, so the new folder can be opened first
  // and then handed over through its descriptor. If that fails, `made` closes it on return.
  SafeFolder made = folder(name);
  if (made.isOpen() && owner_ != geteuid() && fchown(made.fd_, owner_, group_) != 0) {
    setLastError("hand " + made.path_ + " to its user: " + errnoText());
    return SafeFolder();
  }
  return made;
}

SafeFolder SafeFolder::folder(const std::string& name) const {
  SafeFolder out;
  if (!isOpen() || !plainName(name)) {
    setLastError("open folder " + path_ + name + ": not a plain name in an open folder");
    return out;
  }
  const int fd = openat(fd_, name.c_str(), kFolderFlags);
  if (fd < 0) {
    setLastError("open folder " + path_ + name + ": " + errnoText());
    return out;
  }
  struct stat st {};
  // Made just now by root for a user it is still root's until handed over.
  if (fstat(fd, &st) != 0 || !(ownFolder(st, owner_) || (st.st_uid == geteuid() && ownFolder(st, st.st_uid)))) {
    setLastError("folder " + path_ + name + " is not a private folder of its user");
    ::close(fd);
    return out;
  }
  out.fd_ = fd;
  out.owner_ = owner_;
  out.group_ = group_;
  out.path_ = path_ + name + "/";
  return out;
}

namespace {

std::vector<std::string> entriesOf(int folderFd, bool onlyFiles) {
  std::vector<std::string> out;
  // Opened anew because closedir() closes the descriptor it was given; the held one must stay
  // open. A dup() would also share the read position.
  const int fd = openat(folderFd, ".", kFolderFlags);
  if (fd < 0) return out;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (onlyFiles) {
      struct stat st {};
      // The entry itself is examined, so a link to a plain file is left out.
      if (fstatat(folderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    out.push_back(name);
  }
  closedir(dir);
  return out;
}

bool removeBelow(int parentFd, const std::string& name, dev_t device) {
  struct stat st {};
  // A name already gone counts as removed.
  if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name.c_str(), 0) == 0;
  // A mount point (another file system) is left for its unmount.
  if (st.st_dev != device) return false;
  const int fd = openat(parentFd, name.c_str(), kFolderFlags);
  if (fd < 0) return false;
  bool all = true;
  // The call stands left of && so that the remaining children are still removed after one fails.
  // The names were collected beforehand, so nothing is deleted from a listing still being read.
  for (const std::string& child : entriesOf(fd, false)) all = removeBelow(fd, child, device) && all;
  ::close(fd);
  return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && all;
}

}  // namespace

std::vector<std::string> SafeFolder::fileNames() const {
  return isOpen() ? entriesOf(fd_, true) : std::vector<std::string>();
}

std::vector<std::string> SafeFolder::names() const {
  return isOpen() ? entriesOf(fd_, false) : std::vector<std::string>();
}

bool SafeFolder::exists(const std::string& name) const {
  struct stat st {};
  // A link counts as existing even when its target is missing.
  return isOpen() && plainName(name) && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SafeFolder::removeFile(const std::string& name) const {
  if (!isOpen() || !plainName(name) || unlinkat(fd_, name.c_str(), 0) != 0) {
    setLastError("delete " + path_ + name + ": " + errnoText());
    return false;
  }
  return true;
}

bool SafeFolder::removeTree(const std::string& name) const {
  struct stat st {};
  if (!isOpen() || !plainName(name) || fstat(fd_, &st) != 0) return false;
  // The held folder's device is the limit for the whole descent, so even a mount point directly
  // under `name` stays.
  if (!removeBelow(fd_, name, st.st_dev)) {
    setLastError("remove " + path_ + name + ": something in it stayed");
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace platform
