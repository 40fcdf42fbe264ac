// Files by host path on Linux. A partition's files are reached by disk and
// partition number (partition_files.cpp); a path shaped like a drive path
// ("E:\...") names nothing here and is refused, never taken as a folder of
// the current one.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/fault_injection.h"

namespace platform {

namespace {

// 1 MiB (1048576 bytes) for each read and write in copyFile.
constexpr size_t kCopyChunk = 1 << 20;

std::string errnoText() { return std::strerror(errno); }

// Both "E:\iso" and a bare "E:" match, and so does a Linux name like "a:b". The cast is needed
// because isalpha is undefined for negative values, which bytes of UTF-8 text can be.
bool isDrivePath(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Backslashes count as separators: "job\a.txt" becomes "job/a.txt". A file whose real name holds a
// backslash cannot be reached this way.
std::string hostForm(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The host path to use; empty, with lastError() set, for an empty path and
// for a drive path, which no volume of this system answers to.
std::string resolve(const std::string& path) {
  if (path.empty()) {
    setLastError("empty path");
    return std::string();
  }
  if (isDrivePath(path)) {
    setLastError("no drive letters on this system: " + path);
    return std::string();
  }
  return hostForm(path);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool hostExists(const std::string& host) {
  struct stat st {};
  return lstat(host.c_str(), &st) == 0;
}

// Follows links, unlike hostExists. Only the owner's write bit decides read-only: a file of mode
// 0444 gives archive plus read-only, one of 0644 archive alone, a folder of 0755 directory alone.
uint32_t attributesOf(const std::string& host) {
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    setLastError("attributes of " + host + ": " + errnoText());
    return kInvalidFileAttributes;
  }
  uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  return a;
}

// Windows refuses to write over or delete a read-only file.
bool refuseReadOnly(const std::string& host, const char* what) {
  // A target that does not exist yet passes, so that callers can go on to create it.
  if (!hostExists(host)) return false;
  uint32_t a = attributesOf(host);
  // Folders pass even without the write bit. So does an entry with no readable attributes, such as
  // a dangling link; the system call that follows then decides.
  if (a != kInvalidFileAttributes && (a & kAttrReadOnly) && !(a & kAttrDirectory)) {
    setLastError(std::string(what) + " " + host + ": access denied, the file is read-only");
    return true;
  }
  return false;
}

}  // namespace

std::string nativePath(const std::string& path) { return resolve(path); }

std::string executableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so the string is built from the returned length.
  std::string exe(buf, static_cast<size_t>(n));
  // Keeps the trailing slash: in "/usr/bin/app" the last one is at index 8, so the first 9
  // characters, "/usr/bin/", remain.
  return exe.substr(0, exe.rfind('/') + 1);
}

char pathSeparator() { return '/'; }

std::string tempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() below from being called on an empty
  // string.
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return dir.back() == '/' ? dir : dir + "/";
}

// Makes one level only: a missing parent fails, and so does a folder that already exists.
bool createDirectory(const std::string& path) {
  const std::string host = resolve(path);
  if (host.empty()) return false;
  if (mkdir(host.c_str(), 0755) != 0) {
    setLastError("create folder " + path + ": " + errnoText());
    return false;
  }
  return true;
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
  const std::string src = resolve(from), dst = resolve(to);
  if (src.empty() || dst.empty()) return false;
  if (failIfExists && hostExists(dst)) {
    setLastError("copy to " + to + ": it exists");
    return false;
  }
  // Has to come before the open below, whose O_TRUNC empties the target, and which succeeds for
  // root even without write permission.
  if (refuseReadOnly(dst, "copy to")) return false;
  // The source is opened first, so a missing or unreadable one leaves an existing target
  // untouched.
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setLastError("copy " + from + ": " + errnoText());
    return false;
  }
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // The message is built before close(in), which may change errno.
    setLastError("copy to " + to + ": " + errnoText());
    close(in);
    return false;
  }
  std::vector<char> buf(kCopyChunk);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n == 0) break;
    // Anything less than the whole chunk written counts as failure and ends the copy; the target
    // then keeps what was written so far.
    if (n < 0 || write(out, buf.data(), static_cast<size_t>(n)) != n) {
      setLastError("copy " + from + " to " + to + ": " + errnoText());
      ok = false;
      break;
    }
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts towards success.
  if (close(out) != 0) ok = false;
  return ok;
}

// unlink asks for write permission on the folder, not on the file, so a read-only file has to be
// refused explicitly. A link is removed itself, not its target.
bool deleteFile(const std::string& path) {
  const std::string host = resolve(path);
  if (host.empty() || refuseReadOnly(host, "delete")) return false;
  if (unlink(host.c_str()) != 0) {
    setLastError("delete " + path + ": " + errnoText());
    return false;
  }
  return true;
}

// rename replaces an existing target file without asking and fails when the two paths lie on
// different file systems.
bool renameFile(const std::string& from, const std::string& to) {
  const std::string src = resolve(from), dst = resolve(to);
  if (src.empty() || dst.empty()) return false;
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    setLastError("rename " + from + " to " + to + ": " + errnoText());
    return false;
  }
  return true;
}

// A folder that cannot be opened gives an empty list, the same as one without files; lastError()
// is not set. Names come in directory order, unsorted.
std::vector<std::string> fileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(hostForm(folder).c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    struct stat st {};
    // The entry itself is examined, so links are left out even when they point to a file; "." and
    // ".." drop out as directories.
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.push_back(e->d_name);
  }
  closedir(dir);
  return names;
}

namespace {

// Each folder opened relative to the one above it, without following links.
void addFilesBelow(int folderFd, const std::string& prefix, std::vector<std::string>& out) {
  DIR* dir = fdopendir(folderFd);
  if (!dir) {
    close(folderFd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.push_back(prefix + name);
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW repeats the link check at the open itself: a folder swapped for a link since
      // fstatat fails to open and is skipped.
      const int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) addFilesBelow(sub, prefix + name + "/", out);
    }
  }
  closedir(dir);
}

}  // namespace

std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> out;
  // When the last component of the path is itself a link the open fails, and the list stays empty.
  const int fd = ::open(hostForm(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) addFilesBelow(fd, std::string(), out);
  return out;
}

// True for folders and dangling links too, since hostExists asks only whether the entry is there.
bool fileExists(const std::string& path) {
  const std::string host = resolve(path);
  return !host.empty() && hostExists(host);
}

// Follows links, so a link to a plain file gives the size of its target. On failure *size is left
// as it was.
bool regularFileSize(const std::string& path, uint64_t* size) {
  const std::string host = resolve(path);
  if (host.empty()) return false;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    setLastError(path + ": " + errnoText());
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    setLastError(path + ": not a plain file");
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint32_t getFileAttributes(const std::string& path) {
  const std::string host = resolve(path);
  return host.empty() ? kInvalidFileAttributes : attributesOf(host);
}

// Setting read-only takes write permission from everyone, while clearing it gives it back to the
// owner alone: 0664 becomes 0444, and then 0644. Other attribute bits are ignored.
bool setFileAttributes(const std::string& path, uint32_t attributes) {
  const std::string host = resolve(path);
  if (host.empty()) return false;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    setLastError("set attributes of " + path + ": " + errnoText());
    return false;
  }
  // A host file system keeps only read-only, as the write permission.
  mode_t mode = (attributes & kAttrReadOnly) ? st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                             : st.st_mode | S_IWUSR;
  // The mask drops the file type bits that st_mode carries besides the permissions.
  return chmod(host.c_str(), mode & 07777) == 0;
}

// Owns the descriptor; -1 means none. Destroying or move-assigning a FileHandle closes the file
// through this destructor.
struct FileHandle::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

FileHandle::FileHandle() : impl_(std::make_unique<Impl>()) {}
FileHandle::~FileHandle() = default;
FileHandle::FileHandle(FileHandle&&) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&&) noexcept = default;

// Failure gives a handle that is not open, with lastError() set. Without a creating mode, a
// missing file is an error.
FileHandle FileHandle::open(const std::string& path, FileCreation creation, bool forWriting) {
  FileHandle h;
  const std::string host = resolve(path);
  if (host.empty()) return h;
  if (creation == FileCreation::CreateNew && hostExists(host)) {
    setLastError("create " + path + ": it exists");
    return h;
  }
  if (forWriting && refuseReadOnly(host, "open for writing")) return h;
  int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  // O_RDONLY is 0 on Linux, so adding O_RDWR makes a created file writable even when forWriting is
  // false. O_EXCL lets the kernel refuse a file that appeared after the check above.
  if (creation == FileCreation::CreateNew) flags |= O_CREAT | O_EXCL | O_RDWR;
  if (creation == FileCreation::CreateAlways) flags |= O_CREAT | O_TRUNC | O_RDWR;
  int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    setLastError("open " + path + ": " + errnoText());
    return h;
  }
  h.impl_->fd = fd;
  return h;
}

// The handle takes ownership and will close the descriptor; the caller must not close it too.
FileHandle FileHandle::adopt(intptr_t nativeHandle) {
  FileHandle h;
  h.impl_->fd = static_cast<int>(nativeHandle);
  return h;
}

// A moved-from handle has no Impl, hence the null test.
bool FileHandle::isOpen() const { return impl_ && impl_->fd >= 0; }

void FileHandle::close() {
  if (isOpen()) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
}

// One system call, which may write fewer bytes than asked and still return true; callers need
// *transferred to tell.
bool FileHandle::write(const void* data, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen()) return false;
  ssize_t n = ::write(impl_->fd, data, bytes);
  if (n < 0) {
    setLastError(std::string("write: ") + errnoText());
    return false;
  }
  if (transferred) *transferred = static_cast<uint32_t>(n);
  return true;
}

// True with 0 bytes transferred means the end of the file when bytes is not 0; a shorter count
// than asked is no error.
bool FileHandle::read(void* data, uint32_t bytes, uint32_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen()) return false;
  ssize_t n = ::read(impl_->fd, data, bytes);
  if (n < 0) {
    setLastError(std::string("read: ") + errnoText());
    return false;
  }
  if (transferred) *transferred = static_cast<uint32_t>(n);
  return true;
}

struct ReadOnlyFile::Impl {
  int fd = -1;
  uint64_t size = 0;
  struct timespec changed {};  // the inode's change time at open: any write moves it
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

ReadOnlyFile::ReadOnlyFile() : impl_(std::make_unique<Impl>()) {}
ReadOnlyFile::~ReadOnlyFile() = default;
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;

ReadOnlyFile ReadOnlyFile::open(const std::string& path) {
  ReadOnlyFile f;
  if (faultActive(Fault::FailReadOnlyOpen)) {
    setLastError("open " + path + ": refused (injected fault)");
    return f;
  }
  if (path.empty()) {
    setLastError("open: empty path");
    return f;
  }
  // Without O_NONBLOCK the open of a pipe waits for a writer for good.
  const int fd = ::open(hostForm(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setLastError("open " + path + ": " + errnoText());
    return f;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the very one that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError(path + ": not a plain file");
    ::close(fd);
    return f;
  }
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  f.impl_->fd = fd;
  f.impl_->size = static_cast<uint64_t>(st.st_size);
  f.impl_->changed = st.st_ctim;
  return f;
}

bool ReadOnlyFile::isOpen() const { return impl_ && impl_->fd >= 0; }

void ReadOnlyFile::close() {
  if (isOpen()) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
}

// The size recorded at open, not the current one; unchangedSinceOpen tells whether it still holds.
uint64_t ReadOnlyFile::size() const { return isOpen() ? impl_->size : 0; }

// Compares size and change time with those taken in open, so it covers only the time up to this
// call; ask after the last read.
bool ReadOnlyFile::unchangedSinceOpen() const {
  struct stat st {};
  if (!isOpen() || fstat(impl_->fd, &st) != 0) {
    setLastErrno("ask the file whether it changed", isOpen() ? errno : EBADF);
    return false;
  }
  // The change time is the system's own: its owner cannot set it back.
  if (static_cast<uint64_t>(st.st_size) != impl_->size || st.st_ctim.tv_sec != impl_->changed.tv_sec ||
      st.st_ctim.tv_nsec != impl_->changed.tv_nsec) {
    setLastError("the file was changed while it was being read");
    return false;
  }
  return true;
}

// Reads until bytes are in or the file ends, without moving a file position. With a 100-byte file,
// offset 90 and bytes 20, the first pread gives 10, the next gives 0, and the result is true with
// *transferred 10. On an error *transferred keeps the count read before it.
bool ReadOnlyFile::readAt(uint64_t offset, void* data, size_t bytes, size_t* transferred) {
  *transferred = 0;
  if (!isOpen()) {
    setLastError("read: the file is not open");
    return false;
  }
  auto* into = static_cast<uint8_t*>(data);
  while (*transferred < bytes) {
    const ssize_t n = ::pread(impl_->fd, into + *transferred, bytes - *transferred,
                              static_cast<off_t>(offset + *transferred));
    // A signal that interrupts the call before any data arrived is no failure; the same range is
    // asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setLastError("read at byte " + std::to_string(offset + *transferred) + ": " + errnoText());
      return false;
    }
    if (n == 0) break;
    *transferred += static_cast<size_t>(n);
  }
  return true;
}

// mtools, which writes a FAT partition's files, respells some short-shaped
// names (full-width letters, ligatures, currency signs) into plain letters
// and writes no long name for them.
bool volumeWriterKeepsNames() { return false; }

}  // namespace platform
