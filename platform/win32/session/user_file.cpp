// A file the user named: on Windows the program runs with the user's own
// rights (an elevated run is the same user), so the name is opened as given.
#include "platform/user_file.h"

namespace platform {

UserFile::~UserFile() { close(); }

UserFile::UserFile(UserFile&& other) noexcept
    : handle_(other.handle_), open_(other.open_), name_(std::move(other.name_)) {
  other.handle_ = -1;
  other.open_ = false;
}

UserFile& UserFile::operator=(UserFile&& other) noexcept {
  if (this != &other) {
    handle_ = other.handle_;
    open_ = other.open_;
    name_ = std::move(other.name_);
    other.handle_ = -1;
    other.open_ = false;
  }
  return *this;
}

void UserFile::close() { open_ = false; }

UserFile UserFile::openForReading(const std::string& path) {
  UserFile f;
  f.open_ = true;
  f.name_ = path;
  return f;
}

}  // namespace platform
