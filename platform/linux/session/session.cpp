// Rights and the user's folders on Linux. pkexec and sudo run the program as
// root and leave the uid of the user who asked in PKEXEC_UID or SUDO_UID; the
// installed program keeps that user's cache in that user's home.
#include "platform/session.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/linux/session/safe_folder.h"

namespace platform {

namespace {

constexpr char kProgramFolder[] = "vostrel";
constexpr char kLocalCache[] = "cache/";
constexpr char kHomeCache[] = ".cache";
constexpr char kHomeData[] = ".local/share";

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  bool raised = false;  // root working for this user through pkexec or sudo
};

bool parseUid(const char* text, uid_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || n > 0x7FFFFFFFul) return false;
  out = static_cast<uid_t>(n);
  return true;
}

bool lookUp(uid_t uid, User& u) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  u.uid = pw.pw_uid;
  u.gid = pw.pw_gid;
  u.home = pw.pw_dir ? pw.pw_dir : "";
  return true;
}

// Only root is ever raised: the variables mean nothing to a process that runs
// as its own user, who could have set them.
bool userWorkedFor(User& u) {
  if (geteuid() == 0) {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
      uid_t uid = 0;
      if (parseUid(std::getenv(name), uid) && uid != 0 && lookUp(uid, u)) {
        u.raised = true;
        return true;
      }
    }
  }
  u = User();
  if (!lookUp(getuid(), u)) {
    u.uid = getuid();
    u.gid = getgid();
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') u.home = home;
  return true;
}

// The uid and group that own what is made at `path` for the user: the user
// root was raised for inside that user's home, else the process's own.
void ownerFor(const User& u, const std::string& path, uid_t& uid, gid_t& gid) {
  const std::string home = u.home + "/";
  if (u.raised && !u.home.empty() && path.compare(0, home.size(), home) == 0) {
    uid = u.uid;
    gid = u.gid;
  } else {
    uid = geteuid();
    gid = getegid();
  }
}

// The folder at `path` (made with its missing parents when `make` is set),
// held by descriptor, checked all the way for its owner.
detail::SafeFolder userFolder(const std::string& path, bool make) {
  User u;
  userWorkedFor(u);
  uid_t uid = 0;
  gid_t gid = 0;
  ownerFor(u, path, uid, gid);
  return detail::SafeFolder::open(path, uid, gid, make);
}

}  // namespace

bool hasDiskRights() { return geteuid() == 0; }

namespace {

// One word as a POSIX shell reads it back.
std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./=:,+@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

RightsAdvice rightsAdvice(const std::vector<std::string>& argv) {
  RightsAdvice advice;
  advice.text = "需要管理员权限：请用 pkexec 或 sudo 运行";
  // pkexec starts the command in another folder: a file named relative to
  // this one is named from the root.
  std::string here;
  if (char* cwd = getcwd(nullptr, 0)) {
    here = cwd;
    std::free(cwd);
  }
  bool fileNext = false;
  for (std::string word : argv) {
    if (fileNext && !word.empty() && word[0] != '/' && !here.empty()) word = here + "/" + word;
    fileNext = word == "--stick-image" || word == "--package";
    advice.commandLine += (advice.commandLine.empty() ? "" : " ") + shellWord(word);
  }
  return advice;
}

bool runsFromPackage() { return executableDirectory() == std::string(VOSTREL_PACKAGE_DIR) + "/"; }

std::string serviceSettingsPath() {
  return runsFromPackage() ? std::string("/etc/vostrel/service.conf") : executableDirectory() + "service.conf";
}

std::string userCacheDirectory() {
  User u;
  userWorkedFor(u);
  if (!u.raised) {
    // A relative XDG_CACHE_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kProgramFolder + "/";
  }
  if (u.home.empty()) {
    setLastError("no home folder for user " + std::to_string(u.uid));
    return std::string();
  }
  return u.home + "/" + kHomeCache + "/" + kProgramFolder + "/";
}

std::string cacheDirectory() {
  if (!runsFromPackage()) return kLocalCache;
  const std::string dir = userCacheDirectory();
  return dir.empty() ? kLocalCache : dir;
}

bool ensureCacheDirectory() { return userFolder(cacheDirectory(), true).isOpen(); }

bool writeCacheFile(const std::string& path, const char* data, size_t size, bool append) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const detail::SafeFolder held = userFolder(folder, false);
  return held.isOpen() && held.writeFile(name, data, size, append);
}

namespace {

// The program's folder in the user's data home, without a trailing "/".
std::string userDataPath() {
  User u;
  userWorkedFor(u);
  if (!u.raised) {
    // A relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kProgramFolder;
  }
  if (u.home.empty()) {
    setLastError("no home folder for user " + std::to_string(u.uid));
    return std::string();
  }
  return u.home + "/" + kHomeData + "/" + kProgramFolder;
}

}  // namespace

std::string userDataDirectory() {
  const std::string dir = userDataPath();
  if (dir.empty() || !userFolder(dir, true).isOpen()) return std::string();
  return dir + "/";
}

struct UserDataFolder::Impl {
  detail::SafeFolder folder;
};

UserDataFolder::UserDataFolder() : impl_(std::make_unique<Impl>()) {}
UserDataFolder::~UserDataFolder() = default;
UserDataFolder::UserDataFolder(UserDataFolder&&) noexcept = default;
UserDataFolder& UserDataFolder::operator=(UserDataFolder&&) noexcept = default;

UserDataFolder UserDataFolder::open() {
  UserDataFolder out;
  const std::string dir = userDataPath();
  if (!dir.empty()) out.impl_->folder = userFolder(dir, true);
  return out;
}

bool UserDataFolder::isOpen() const { return impl_ && impl_->folder.isOpen(); }

std::string UserDataFolder::path() const { return isOpen() ? impl_->folder.path() : std::string(); }

bool UserDataFolder::writeFile(const std::string& name, const char* data, size_t size, bool append) const {
  return isOpen() && impl_->folder.writeFile(name, data, size, append);
}

bool UserDataFolder::exists(const std::string& name) const { return isOpen() && impl_->folder.exists(name); }

std::vector<std::string> UserDataFolder::fileNames() const {
  return isOpen() ? impl_->folder.fileNames() : std::vector<std::string>();
}

bool UserDataFolder::removeFile(const std::string& name) const {
  return isOpen() && impl_->folder.removeFile(name);
}

}  // namespace platform
