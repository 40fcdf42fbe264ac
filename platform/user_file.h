#pragma once
// A file a user names on the command line of a program raised to root: it
// is opened once, with that user's rights, and held; what reads it later
// opens the held file through name(), never the user's name again.
#include <cstdint>
#include <string>

namespace platform {

class UserFile {
 public:
  UserFile() = default;
  ~UserFile();
  UserFile(UserFile&& other) noexcept;
  UserFile& operator=(UserFile&& other) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  // `path` opened for reading with the rights of the user root works for (the
  // process's own when it works for no one else); only a plain file is kept.
  // Not open, with lastError(), otherwise.
  static UserFile openForReading(const std::string& path);

  bool isOpen() const { return open_; }
  // A name that opens the held file itself: the given one when the process
  // works for no one else, whose rights are then the user's own (even when
  // the open failed: what reads it then reports the file as it finds it).
  // Empty when a raised process could not open the file.
  const std::string& name() const { return name_; }

 private:
  void close();
  intptr_t handle_ = -1;
  bool open_ = false;
  std::string name_;
};

}  // namespace platform
