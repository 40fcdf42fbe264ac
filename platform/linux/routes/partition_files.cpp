// A partition's files on Linux: the route of the partition's volume (an
// ntfs-3g mount, or a staging folder mtools copies in for FAT), found by disk
// and partition number in the volume registry.
#include "platform/partition_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/linux/routes/routes.h"
#include "platform/linux/tools/fs_probe.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/volumes/volume_registry.h"

namespace platform {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

std::string errnoText() { return std::strerror(errno); }

// "a\\b/c" -> "a/b/c". Refuses ".." so that no path leaves the partition.
bool relativePart(const std::string& path, std::string& rel) {
  // An empty rel with a true result means the partition's root; "", "/" and "\\." all end up
  // there, and callers test for it.
  rel.clear();
  std::string part;
  // Ends one component. Empty ones and "." are dropped, so "a//./b\\c" becomes "a/b/c". A ".." is
  // refused wherever it stands, even in "a/../b", which would stay inside.
  auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (!part.empty() && part != ".") rel += (rel.empty() ? "" : "/") + part;
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!flush()) return false;
    } else {
      part += c;
    }
  }
  // The last component has no separator after it, so it is added here; the ".." of "a/.." is
  // caught only by this call.
  if (!flush()) return false;
  return true;
}

// The host file standing for a written file: made, or emptied.
int openForWriting(const std::string& host, std::string& why) {
  // O_TRUNC empties an existing file as soon as the open succeeds, so every check that may refuse
  // the write has to come before this call. O_NOFOLLOW makes the open fail when the last component
  // is a link, instead of writing to the link's target.
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) why = errnoText();
  return fd;
}

// write() may take fewer bytes than asked, so the rest is offered again from where it stopped. On
// failure errno is left for the caller to report.
bool writeAll(int fd, const char* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Holds the registry's name for the volume, not the route itself: each operation asks for the
// route again through route(). An empty volumeName is what marks the object as not open.
struct PartitionFiles::Impl {
  int diskNumber = -1;
  int partitionNumber = 0;
  std::string volumeName;  // the registry's key for the partition's volume

  std::string where() const {
    return "partition " + std::to_string(partitionNumber) + " of disk " + std::to_string(diskNumber);
  }

  std::shared_ptr<detail::Route> route() {
    if (volumeName.empty()) {
      setLastError("no partition open");
      return nullptr;
    }
    return detail::routeForVolume(volumeName, detail::openRoute);
  }

  // The route and the path below its root; false with lastError() set.
  bool resolve(const std::string& path, std::shared_ptr<detail::Route>& r, std::string& rel, std::string& host) {
    // The path is checked before the route is asked for, so a refused path mounts nothing.
    if (!relativePart(path, rel)) {
      setLastError("path leaves " + where() + ": " + path);
      return false;
    }
    r = route();
    if (!r) return false;
    // With root "/r" and rel "a/b" this gives "/r/a/b". On FAT that is a place in the staging
    // folder, where a file that is only on the volume does not show; ask the route whether
    // something exists, not the host path.
    host = rel.empty() ? r->root() : r->root() + "/" + rel;
    return true;
  }

  // Like the system's own writer, a read-only file is neither written over
  // nor replaced.
  bool refuseReadOnly(detail::Route& r, const std::string& rel, const std::string& what) {
    // A missing file is no refusal. Asking first also keeps attributes() from setting an error for
    // a file that is about to be made.
    if (!r.exists(rel)) return false;
    const uint32_t a = r.attributes(rel);
    if (a != kInvalidFileAttributes && (a & kAttrReadOnly) && !(a & kAttrDirectory)) {
      setLastError(what + " " + rel + " on " + where() + ": access denied, the file is read-only");
      return true;
    }
    return false;
  }

  // Ready to take a new content at rel: parents there, the old file not in the way.
  bool readyToWrite(detail::Route& r, const std::string& rel, bool failIfExists, const std::string& what) {
    if (rel.empty()) {
      setLastError(what + ": no file name");
      return false;
    }
    // On FAT this makes the parent folders in staging if the volume has them, and fails if it
    // doesn't. On NTFS it does nothing, and a missing parent shows up when the file is opened.
    if (!r.prepareParents(rel)) return false;
    if (failIfExists && r.exists(rel)) {
      setLastError(what + " " + rel + " on " + where() + ": it exists");
      return false;
    }
    return !refuseReadOnly(r, rel, what);
  }
};

PartitionFiles::PartitionFiles() : impl_(std::make_unique<Impl>()) {}
PartitionFiles::~PartitionFiles() {
  // After a move impl_ is null, which isOpen() allows for, so only the object that took over the
  // volume finishes it.
  if (isOpen()) finish();
}
PartitionFiles::PartitionFiles(PartitionFiles&&) noexcept = default;
PartitionFiles& PartitionFiles::operator=(PartitionFiles&& other) noexcept {
  // Without this test, assigning an object to itself would finish its volume.
  if (this != &other) {
    if (isOpen()) finish();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

PartitionFiles PartitionFiles::open(int diskNumber, int partitionNumber) {
  PartitionFiles files;
  detail::VolumeView volume;
  if (!detail::findVolumeByPartition(diskNumber, partitionNumber, volume)) return files;
  files.impl_->diskNumber = diskNumber;
  files.impl_->partitionNumber = partitionNumber;
  // Set before route() is called, which refuses an empty name; cleared again below if no route can
  // be made.
  files.impl_->volumeName = volume.name;
  // The route is made now: a partition without a file system is not open.
  if (!files.impl_->route()) files.impl_->volumeName.clear();
  return files;
}

bool PartitionFiles::isOpen() const { return impl_ && !impl_->volumeName.empty(); }

std::string PartitionFiles::nativeRoot() {
  const std::shared_ptr<detail::Route> r = impl_->route();
  return r ? r->root() + "/" : std::string();
}

bool PartitionFiles::exists(const std::string& path) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host;
  return impl_->resolve(path, r, rel, host) && (rel.empty() || r->exists(rel));
}

bool PartitionFiles::createDirectory(const std::string& path) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host;
  if (!impl_->resolve(path, r, rel, host)) return false;
  // mkdir alone would not notice a folder that is only on a FAT volume, since it works in the
  // staging folder; the route looks in both places.
  if (rel.empty() || r->exists(rel)) {
    setLastError("create folder " + path + " on " + impl_->where() + ": it exists");
    return false;
  }
  if (!r->prepareParents(rel)) return false;
  if (mkdir(host.c_str(), 0755) != 0) {
    setLastError("create folder " + path + " on " + impl_->where() + ": " + errnoText());
    return false;
  }
  return true;
}

bool PartitionFiles::writeFile(const std::string& path, const std::string& bytes, FileCreation creation) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host, why;
  if (!impl_->resolve(path, r, rel, host)) return false;
  // The file need not be fetched from a FAT volume first: its whole content is replaced, and mcopy
  // overwrites the old one when the route finishes.
  if (creation == FileCreation::OpenExisting && !r->exists(rel)) {
    setLastError("write " + path + " on " + impl_->where() + ": no such file");
    return false;
  }
  if (!impl_->readyToWrite(*r, rel, creation == FileCreation::CreateNew, "write")) return false;
  const int fd = openForWriting(host, why);
  if (fd < 0) {
    setLastError("write " + path + " on " + impl_->where() + ": " + why);
    return false;
  }
  const bool wrote = writeAll(fd, bytes.data(), bytes.size());
  // close() below may change errno. If the write failed, its own error is put back for the
  // message; if only close() failed, its errno stands.
  const int savedErrno = errno;
  if (::close(fd) != 0 || !wrote) {
    errno = wrote ? errno : savedErrno;
    setLastError("write " + path + " on " + impl_->where() + ": " + errnoText());
    return false;
  }
  return true;
}

bool PartitionFiles::copyIn(const std::string& hostFile, const std::string& path, bool failIfExists) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host, why;
  if (!impl_->resolve(path, r, rel, host)) return false;
  // O_NONBLOCK keeps the open from hanging on a pipe nobody writes to; fstat then turns it down as
  // not a plain file. The source is checked before the target is touched, so a bad source leaves
  // the old file as it was.
  const int in = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError("copy " + hostFile + ": " + (in < 0 ? errnoText() : std::string("not a plain file")));
    if (in >= 0) ::close(in);
    return false;
  }
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
  if (!impl_->readyToWrite(*r, rel, failIfExists, "copy to")) {
    ::close(in);
    return false;
  }
  const int out = openForWriting(host, why);
  if (out < 0) {
    setLastError("copy to " + path + " on " + impl_->where() + ": " + why);
    ::close(in);
    return false;
  }
  std::vector<char> buf(kCopyChunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    // Either the read or the write has failed here, and errno belongs to whichever it was, because
    // a failed read skips writeAll.
    if (n < 0 || !writeAll(out, buf.data(), static_cast<size_t>(n))) {
      setLastError("copy " + hostFile + " to " + path + " on " + impl_->where() + ": " + errnoText());
      ok = false;
      break;
    }
  }
  ::close(in);
  // close() stands first so that it runs even after a failed copy; testing ok keeps the earlier
  // error message from being replaced.
  if (::close(out) != 0 && ok) {
    setLastError("copy to " + path + " on " + impl_->where() + ": " + errnoText());
    ok = false;
  }
  return ok;
}

uint32_t PartitionFiles::attributes(const std::string& path) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host;
  if (!impl_->resolve(path, r, rel, host)) return kInvalidFileAttributes;
  if (rel.empty()) return kAttrDirectory;
  return r->attributes(rel);
}

bool PartitionFiles::setAttributes(const std::string& path, uint32_t attributes) {
  std::shared_ptr<detail::Route> r;
  std::string rel, host;
  if (!impl_->resolve(path, r, rel, host)) return false;
  if (rel.empty()) {
    setLastError("the root of " + impl_->where() + " keeps its attributes");
    return false;
  }
  // NTFS takes the attributes at once; FAT only notes them and sets them with mattrib when the
  // route finishes.
  return r->setAttributes(rel, attributes);
}

bool PartitionFiles::setLabel(const std::string& label) {
  if (!isOpen()) {
    setLastError("no partition open");
    return false;
  }
  // The device of its own finishes the route first: what was written is on
  // the partition before the label tool opens it.
  std::string device;
  detail::FsProbe probe;
  // exclusiveDevice fills in device, so it has to run before the probe.
  if (!detail::exclusiveDevice(impl_->volumeName, device) || !detail::probeFileSystem(device, 0, 0, probe))
    return false;
  bool ok = false;
  if (probe.type == "ntfs")
    ok = detail::ntfsSetLabel(device, label);
  else if (probe.type == "vfat")
    ok = detail::fatSetLabel(device, label);
  else
    setLastError("no label tool for " + probe.type + " on " + impl_->where());
  detail::deviceWritten(device);
  return ok;
}

bool PartitionFiles::finish() {
  if (!isOpen()) return true;
  detail::VolumeView volume;
  // A volume gone with its partition has nothing left to finish.
  if (!detail::findVolume(impl_->volumeName, volume)) return true;
  // volumeName is kept, so the object still counts as open and the destructor calls this again. A
  // FAT route copies its staged files in only when it finishes, so a failed copy shows up here and
  // not in writeFile or copyIn. The destructor drops the result; call finish() to learn it.
  return detail::finishRoute(impl_->volumeName);
}

}  // namespace platform
