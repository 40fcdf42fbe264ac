// Rights and folders on Windows: administrators open disks. A program run
// from a folder of its own keeps its cache in "cache" of the current
// directory; the installed program, below Program Files where only
// administrators write, keeps it in the user's local application data, where
// the job logs lie too and where the uninstaller leaves them.
#include "platform/session.h"

#include <windows.h>
#include <shlobj.h>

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
constexpr char kProgramFolder[] = "\\vostrel\\";

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = narrow(path);
  CoTaskMemFree(path);
  return out;
}

// The profile's local application data; empty, with lastError(), when unknown.
std::string localAppData() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local && *local) return narrow(local);
  const std::string known = knownFolder(FOLDERID_LocalAppData);
  if (known.empty()) setLastError("no LOCALAPPDATA folder for the user");
  return known;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size()) return false;
  const std::wstring p = widen(path.substr(0, folder.size())), f = widen(folder);
  return CompareStringOrdinal(p.c_str(), -1, f.c_str(), -1, TRUE) == CSTR_EQUAL &&
         (path[folder.size()] == '\\' || folder.back() == '\\');
}
}  // namespace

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

std::string serviceSettingsPath() { return executableDirectory() + "service.conf"; }

RightsAdvice rightsAdvice(const std::vector<std::string>&) {
  RightsAdvice advice;
  advice.text = "需要管理员权限：请右键单击“命令提示符”，选择“以管理员身份运行”，再在其中运行本命令";
  return advice;
}

// Installed: the executable lies below Program Files (either view of it).
bool runsFromPackage() {
  const std::string dir = executableDirectory();
  return startsWithFolder(dir, knownFolder(FOLDERID_ProgramFiles)) ||
         startsWithFolder(dir, knownFolder(FOLDERID_ProgramFilesX86));
}

std::string userCacheDirectory() {
  const std::string local = localAppData();
  return local.empty() ? std::string() : local + kProgramFolder + kLocalCache;
}

std::string cacheDirectory() { return runsFromPackage() ? userCacheDirectory() : std::string(kLocalCache); }

std::string userDataDirectory() {
  const std::string local = localAppData();
  if (local.empty()) return std::string();
  const std::string dir = local + kProgramFolder;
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
