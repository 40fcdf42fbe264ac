// Files by wide paths. A drive path reaches the volume at that letter as
// Windows mounts it; every other path is used as it stands.
#include "platform/files.h"

#include <windows.h>

#include <vector>

#include "platform/error.h"
#include "platform/win32/win_text.h"

namespace platform {

using detail::failWin32;
using detail::narrow;
using detail::widen;

namespace {

// Puts the Win32 file calls behind narrow string paths: a path is widened, passed to one system
// call, and a failure is mostly turned into false plus a message by failWin32. FileHandle::open
// first sends its path through nativePath, which refuses a drive path without a volume or one that
// climbs above its root. A FileHandle owns one system handle through its Impl and closes it when
// destroyed. The two folder listings skip links and junctions and report a folder they cannot open
// as having no files.
bool isDrivePath(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::wstring wpath(const std::string& path) {
  std::wstring w = widen(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// True when ".." never climbs above the start of the path.
bool staysInside(const std::string& path) {
  // Depth counts the folders entered so far. "C:\a\..\b" goes 1, 0, 1 and passes; "C:\a\..\..\b"
  // reaches -1 and fails, even though it comes down again afterwards.
  int depth = 0;
  // The drive prefix is skipped because "C:" would otherwise count as a folder and let one ".."
  // too many through.
  size_t i = isDrivePath(path) ? 2 : 0;
  while (i < path.size()) {
    size_t end = path.find_first_of("\\/", i);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(i, end - i);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return true;
}

// Callers append a name directly to the result, as JobFolder::make does. An empty folder stays
// empty, since a lone backslash would mean the root of the current drive.
std::string withSlash(std::wstring dir) {
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  return narrow(dir);
}

}  // namespace

std::string nativePath(const std::string& path) {
  if (isDrivePath(path)) {
    // GetDriveTypeW wants the root with its trailing backslash; "C:" alone would mean the current
    // folder on that drive.
    const std::wstring root = wpath(path.substr(0, 2) + "\\");
    // The comparison covers both DRIVE_UNKNOWN (0) and DRIVE_NO_ROOT_DIR (1). The empty string
    // returned here is the failure signal that FileHandle::open tests for.
    if (GetDriveTypeW(root.c_str()) <= DRIVE_NO_ROOT_DIR) {
      setLastError("no volume at " + path.substr(0, 2) + " for " + path);
      return std::string();
    }
    if (!staysInside(path)) {
      setLastError(path + " climbs out of its volume");
      return std::string();
    }
  }
  return narrow(wpath(path));
}

std::string executableDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // A truncated name is reported as exactly the buffer's size, so only a smaller count means the
    // whole path fitted. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  std::wstring path(buffer.data());
  // The +1 keeps the separator, so a file name can be appended directly. Without a separator, npos
  // + 1 wraps to 0 and the result is empty.
  return narrow(path.substr(0, path.find_last_of(L"\\/") + 1));
}

char pathSeparator() { return '\\'; }

std::string tempDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return n ? withSlash(std::wstring(buffer, n)) : std::string();
}

bool createDirectory(const std::string& path) {
  // A name that already exists counts as success. Only the last folder of the path is created, so
  // its parent must be there.
  if (CreateDirectoryW(wpath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  return failWin32("create folder " + path);
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
  if (CopyFileW(wpath(from).c_str(), wpath(to).c_str(), failIfExists)) return true;
  return failWin32("copy " + from + " to " + to);
}

bool deleteFile(const std::string& path) {
  if (DeleteFileW(wpath(path).c_str())) return true;
  return failWin32("delete " + path);
}

bool renameFile(const std::string& from, const std::string& to) {
  // An existing target is replaced. Without MOVEFILE_COPY_ALLOWED, moving a file to another volume
  // fails instead of turning into a copy.
  if (MoveFileExW(wpath(from).c_str(), wpath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  return failWin32("rename " + from + " to " + to);
}

bool fileExists(const std::string& path) {
  // Folders count as existing too, and any failure to read the attributes, such as denied access,
  // reads as absent.
  return GetFileAttributesW(wpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool regularFileSize(const std::string& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wpath(path).c_str(), GetFileExInfoStandard, &data))
    return failWin32("size of " + path);
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    setLastError(path + " is not a plain file");
    return false;
  }
  *size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return true;
}

// Failure comes back as INVALID_FILE_ATTRIBUTES, without a message in lastError().
uint32_t getFileAttributes(const std::string& path) { return GetFileAttributesW(wpath(path).c_str()); }

bool setFileAttributes(const std::string& path, uint32_t attributes) {
  if (SetFileAttributesW(wpath(path).c_str(), attributes)) return true;
  return failWin32("attributes of " + path);
}

// INVALID_HANDLE_VALUE marks "not open". A moved-from FileHandle has no Impl at all, which is why
// isOpen() tests the pointer first.
struct FileHandle::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

FileHandle::FileHandle() : impl_(std::make_unique<Impl>()) {}
FileHandle::~FileHandle() = default;
FileHandle::FileHandle(FileHandle&&) noexcept = default;
FileHandle& FileHandle::operator=(FileHandle&&) noexcept = default;

// Takes ownership: the handle is closed with the returned object, so the caller must not close it.
// The path stays empty, so later error messages carry no file name.
FileHandle FileHandle::adopt(intptr_t nativeHandle) {
  FileHandle f;
  f.impl_->handle = reinterpret_cast<HANDLE>(nativeHandle);
  return f;
}

FileHandle FileHandle::open(const std::string& path, FileCreation creation, bool forWriting) {
  FileHandle f;
  const DWORD disposition = creation == FileCreation::CreateNew      ? CREATE_NEW
                            : creation == FileCreation::CreateAlways ? CREATE_ALWAYS
                                                                     : OPEN_EXISTING;
  const std::string native = nativePath(path);
  if (native.empty()) return f;
  // While the handle is open, others may open the file for reading but not for writing or
  // deletion.
  HANDLE h = CreateFileW(wpath(native).c_str(), GENERIC_READ | (forWriting ? GENERIC_WRITE : 0), FILE_SHARE_READ,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failWin32("open " + path);
    return f;
  }
  f.impl_->handle = h;
  f.impl_->path = path;
  return f;
}

bool FileHandle::isOpen() const { return impl_ && impl_->handle != INVALID_HANDLE_VALUE; }

void FileHandle::close() {
  if (!isOpen()) return;
  CloseHandle(impl_->handle);
  // Reset so that the destructor does not close the same value again, which the system may have
  // given to another object by then.
  impl_->handle = INVALID_HANDLE_VALUE;
}

bool FileHandle::write(const void* data, uint32_t bytes, uint32_t* transferred) {
  DWORD moved = 0;
  // Zeroed before anything can fail, so the caller never sees a stale count.
  if (transferred) *transferred = 0;
  if (!isOpen()) return false;
  if (!WriteFile(impl_->handle, data, bytes, &moved, nullptr)) return failWin32("write " + impl_->path);
  if (transferred) *transferred = moved;
  return true;
}

// At the end of the file this returns true with 0 transferred; callers detect the end by the
// count, not by the result.
bool FileHandle::read(void* data, uint32_t bytes, uint32_t* transferred) {
  DWORD moved = 0;
  if (transferred) *transferred = 0;
  if (!isOpen()) return false;
  if (!ReadFile(impl_->handle, data, bytes, &moved, nullptr)) return failWin32("read " + impl_->path);
  if (transferred) *transferred = moved;
  return true;
}

std::vector<std::string> fileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  std::string pattern = folder;
  // The separator is added only where needed. An empty folder name gives the pattern "*", which
  // lists the current directory.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  HANDLE h = FindFirstFileW(widen(pattern + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      names.push_back(detail::narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

namespace {

// Collects paths relative to the starting folder, joined with "/": a.txt in the subfolder sub
// becomes "sub/a.txt". Skipping reparse points keeps a junction that points back up from causing
// endless recursion.
void addFilesBelow(const std::wstring& folder, const std::string& prefix, std::vector<std::string>& out) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    const std::string rel = prefix + narrow(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      addFilesBelow(folder + L"\\" + name, rel + "/", out);
    else
      out.push_back(rel);
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

}  // namespace

std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> out;
  // Trailing backslashes go because addFilesBelow adds its own: "C:\" becomes "C:" and is then
  // searched as "C:\*".
  std::wstring w = wpath(folder);
  while (!w.empty() && w.back() == L'\\') w.pop_back();
  addFilesBelow(w, std::string(), out);
  return out;
}

bool volumeWriterKeepsNames() { return true; }

}  // namespace platform
