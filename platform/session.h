#pragma once
// Who the program runs as and for whom: the rights disk work needs, and the
// folders of the user it works for, also when pkexec or sudo raised it to
// administrator for that user.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// True when the process may open disks, make loop devices and mount file
// systems (on Linux: it runs as root).
bool hasDiskRights();

// For a command-line program started without those rights: what the user
// reads, and the same command line quoted for the shell, for the user to run
// through pkexec or sudo on Linux; on Windows none, since a console program
// cannot raise itself in place: the user opens a command prompt as
// administrator.
struct RightsAdvice {
  std::string text;         // UTF-8, the user's language
  std::string commandLine;  // empty when the system has none to offer
};
RightsAdvice rightsAdvice(const std::vector<std::string>& argv);

// True when the program runs from the folder its package installs it to
// ("/usr/lib/vostrel/" on Linux, a folder below Program Files on Windows),
// where the user's own folders hold what it keeps.
bool runsFromPackage();

// Where the window's service addresses are set: "/etc/vostrel/service.conf"
// for the program installed from its package, "service.conf" beside the
// executable otherwise (always so on Windows).
std::string serviceSettingsPath();

// The download cache of the window, with a trailing separator. A program run
// from its own folder keeps it in "cache" of the current directory; the
// program installed from its package keeps it in the cache folder of the user
// it works for ($XDG_CACHE_HOME/vostrel, or ~/.cache/vostrel of the user that
// pkexec or sudo raised it for).
std::string cacheDirectory();

// The user's own cache folder for the program, as above for the installed
// program; empty (with lastError()) when the user has no home.
std::string userCacheDirectory();

// Makes the cache folder and its missing parents. Folders made in the home of
// the user the program was raised for belong to that user, not to root.
bool ensureCacheDirectory();

// Writes bytes to a file of the cache folder, made private to the process's
// user when new, replacing its content or appended to it. A link standing at
// its place is refused, not followed: the folder may belong to the user the
// program was raised for. False (with lastError()) when not all was written.
bool writeCacheFile(const std::string& path, const char* data, size_t size, bool append);

// The program's folder in the data home of the user it works for
// ($XDG_DATA_HOME/vostrel, or ~/.local/share/vostrel of the user that pkexec
// or sudo raised it for; the profile's local application data on Windows),
// with a trailing separator, made with its missing parents. Folders made in a
// raised user's home belong to that user. Empty, with lastError(), when it
// cannot be made.
std::string userDataDirectory();

// The user's data folder (as above), held from its open to the object's end:
// every file of it is reached by name in the folder that was opened, however
// its path is changed meanwhile, and never through a link. Files made for a
// raised user belong to that user.
class UserDataFolder {
 public:
  UserDataFolder();
  ~UserDataFolder();
  UserDataFolder(UserDataFolder&&) noexcept;
  UserDataFolder& operator=(UserDataFolder&&) noexcept;
  UserDataFolder(const UserDataFolder&) = delete;
  UserDataFolder& operator=(const UserDataFolder&) = delete;

  // Not open, with lastError(), when the folder cannot be made or is not the
  // user's own.
  static UserDataFolder open();
  bool isOpen() const;
  // The path it was opened by, with a trailing separator.
  std::string path() const;
  // Writes bytes to a file of the folder by name, private to its user when
  // new, replacing its content or appended to it.
  bool writeFile(const std::string& name, const char* data, size_t size, bool append) const;
  bool exists(const std::string& name) const;
  // Names of the plain files in it.
  std::vector<std::string> fileNames() const;
  bool removeFile(const std::string& name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
