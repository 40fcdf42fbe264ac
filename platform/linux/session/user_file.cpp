// A file the raised user named, held as the descriptor opened with their rights.
#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/linux/session/kernel_file_system.h"
#include "platform/linux/session/user_open.h"

namespace platform {

UserFile::~UserFile() { close(); }

UserFile::UserFile(UserFile&& other) noexcept
    : handle_(other.handle_), open_(other.open_), name_(std::move(other.name_)) {
  other.handle_ = -1;
  other.open_ = false;
}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    open_ = other.open_;
    name_ = std::move(other.name_);
    other.handle_ = -1;
    other.open_ = false;
  }
  return *this;
}

void UserFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  open_ = false;
}

UserFile UserFile::openForReading(const std::string& path) {
  UserFile f;
  // Non-blocking for the open: a FIFO would wait for a writer.
  const int fd = detail::openAsTheUser(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    setLastError(path + ": " + std::strerror(errno), FailureKind::PackageBad);
    // Working for no one else, the name is the user's own to report on.
    if (!detail::worksForAUser()) f.name_ = path;
    return f;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || detail::onKernelFileSystem(fd)) {
    ::close(fd);
    setLastError(path + ": not a plain file", FailureKind::PackageBad);
    return f;
  }
  f.handle_ = fd;
  f.open_ = true;
  // Raised, the held descriptor is the file: its own link in /proc reaches
  // what was opened, whatever the user's name points at now.
  f.name_ = detail::worksForAUser() ? "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd) : path;
  return f;
}

}  // namespace platform
