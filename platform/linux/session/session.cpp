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

namespace platform {

namespace {

constexpr char kProgramFolder[] = "vostrel";
constexpr char kLocalCache[] = "cache/";
constexpr char kHomeCache[] = ".cache";
constexpr char kHomeData[] = ".local/share";
// XDG base folders that do not exist yet are made private.
constexpr mode_t kUserFolderMode = 0700;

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

std::string errnoText() { return std::strerror(errno); }

// mkdir -p with the process's own rights.
bool makeFolders(const std::string& path) {
  std::string sofar;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    sofar = path.substr(0, slash);
    if (!sofar.empty() && mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
      setLastError("create folder " + sofar + ": " + errnoText());
      return false;
    }
    from = slash + 1;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    setLastError("create folder " + path + ": not a folder");
    return false;
  }
  return true;
}

// The folders below a raised user's home, made by root on that user's
// behalf: no step follows a symbolic link the user may have planted, and what
// is made is handed to the user.
bool makeUserFolders(const User& u, const std::vector<std::string>& parts) {
  int fd = open(u.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    setLastError("open home folder " + u.home + ": " + errnoText());
    return false;
  }
  std::string where = u.home;
  for (const std::string& part : parts) {
    where += "/" + part;
    const bool made = mkdirat(fd, part.c_str(), kUserFolderMode) == 0;
    if (!made && errno != EEXIST) {
      setLastError("create folder " + where + ": " + errnoText());
      close(fd);
      return false;
    }
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) {
      setLastError("open folder " + where + ": " + errnoText());
      return false;
    }
    fd = next;
    if (made && fchown(fd, u.uid, u.gid) != 0) {
      setLastError("hand " + where + " to its user: " + errnoText());
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

bool hasDiskRights() { return geteuid() == 0; }

bool runsFromPackage() { return executableDirectory() == std::string(VOSTREL_PACKAGE_DIR) + "/"; }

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

bool ensureCacheDirectory() {
  const std::string dir = cacheDirectory();
  User u;
  userWorkedFor(u);
  const std::string below = u.home + "/" + kHomeCache + "/";
  if (u.raised && dir.compare(0, below.size(), below) == 0)
    return makeUserFolders(u, {kHomeCache, kProgramFolder});
  return makeFolders(dir.substr(0, dir.size() - 1));
}

namespace {

// A private file, not followed through a link; handed to `owner` when that
// is a user root works for.
bool writePrivateFile(const std::string& path, const char* data, size_t size, bool append,
                      const User* owner) {
  const int fd = open(path.c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) {
    setLastError("open file " + path + ": " + std::strerror(errno));
    return false;
  }
  // A file an older build left open to everyone is closed again.
  fchmod(fd, 0600);
  if (owner && owner->raised && fchown(fd, owner->uid, owner->gid) != 0) {
    setLastError("hand " + path + " to its user: " + std::strerror(errno));
    close(fd);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      setLastError("write file " + path + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

}  // namespace

bool writeCacheFile(const std::string& path, const char* data, size_t size, bool append) {
  return writePrivateFile(path, data, size, append, nullptr);
}

std::string userDataDirectory() {
  User u;
  userWorkedFor(u);
  if (!u.raised) {
    // A relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
      const std::string dir = std::string(xdg) + "/" + kProgramFolder;
      return makeFolders(dir) ? dir + "/" : std::string();
    }
  }
  if (u.home.empty()) {
    setLastError("no home folder for user " + std::to_string(u.uid));
    return std::string();
  }
  const std::string dir = u.home + "/" + kHomeData + "/" + kProgramFolder;
  const bool made = u.raised ? makeUserFolders(u, {".local", "share", kProgramFolder}) : makeFolders(dir);
  return made ? dir + "/" : std::string();
}

bool writeUserDataFile(const std::string& path, const char* data, size_t size, bool append) {
  User u;
  userWorkedFor(u);
  return writePrivateFile(path, data, size, append, &u);
}

}  // namespace platform
