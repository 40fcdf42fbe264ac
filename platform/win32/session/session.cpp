// Rights and folders on Windows: administrators open disks; the program runs
// from its own folder and keeps its cache in "cache" of the current
// directory, the user's own cache below %LOCALAPPDATA%.
#include "platform/session.h"

#include <windows.h>

#include <algorithm>

#include <cstdlib>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/win32/win_text.h"

namespace platform {

using detail::failWin32;
using detail::narrow;
using detail::widen;

namespace {
constexpr char kLocalCache[] = "cache\\";
}

bool hasDiskRights() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

bool runsFromPackage() { return false; }  // no installed form on Windows

std::string serviceSettingsPath() { return executableDirectory() + "service.conf"; }

std::string userCacheDirectory() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) {
    setLastError("no LOCALAPPDATA folder for the user");
    return std::string();
  }
  return narrow(local) + "\\vostrel\\";
}

std::string cacheDirectory() { return kLocalCache; }

std::string userDataDirectory() {
  const std::string dir = userCacheDirectory();  // the profile's local application data
  if (dir.empty()) return std::string();
  const std::wstring wide = widen(dir);
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    failWin32("create folder " + dir);
    return std::string();
  }
  return dir;
}

bool ensureCacheDirectory() {
  const std::wstring dir = widen(cacheDirectory());
  // Each missing parent, from the top.
  for (size_t i = 0; (i = dir.find(L'\\', i + 1)) != std::wstring::npos;) {
    const std::wstring part = dir.substr(0, i);
    if (part.size() == 2 && part[1] == L':') continue;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return failWin32("create cache folder " + narrow(part));
  }
  return true;
}

bool writeCacheFile(const std::string& path, const char* data, size_t size, bool append) {
  const std::wstring wide = widen(path);
  // A link standing at the file's place is refused, not followed.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    setLastError("cache file " + path + " is a link");
    return false;
  }
  HANDLE h = CreateFileW(wide.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failWin32("open cache file " + path);
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    if (!WriteFile(h, data + done, chunk, &n, nullptr) || n == 0) {
      failWin32("write cache file " + path);
      CloseHandle(h);
      return false;
    }
    done += n;
  }
  return CloseHandle(h) != 0;
}

struct UserDataFolder::Impl {
  std::string path;  // empty when not open
};

UserDataFolder::UserDataFolder() : impl_(std::make_unique<Impl>()) {}
UserDataFolder::~UserDataFolder() = default;
UserDataFolder::UserDataFolder(UserDataFolder&&) noexcept = default;
UserDataFolder& UserDataFolder::operator=(UserDataFolder&&) noexcept = default;

// The profile's folders are the user's own: no one else may change them.
UserDataFolder UserDataFolder::open() {
  UserDataFolder out;
  out.impl_->path = userDataDirectory();
  return out;
}

bool UserDataFolder::isOpen() const { return impl_ && !impl_->path.empty(); }

std::string UserDataFolder::path() const { return isOpen() ? impl_->path : std::string(); }

bool UserDataFolder::writeFile(const std::string& name, const char* data, size_t size, bool append) const {
  return isOpen() && writeCacheFile(impl_->path + name, data, size, append);
}

bool UserDataFolder::exists(const std::string& name) const { return isOpen() && fileExists(impl_->path + name); }

std::vector<std::string> UserDataFolder::fileNames() const {
  return isOpen() ? fileNamesIn(impl_->path) : std::vector<std::string>();
}

bool UserDataFolder::removeFile(const std::string& name) const {
  return isOpen() && deleteFile(impl_->path + name);
}

}  // namespace platform
