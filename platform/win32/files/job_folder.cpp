// Job folders on Windows: "vostrel-<pid>-<n>-<kind>" made new in the user's
// temporary folder, removed with its content without following a junction.
#include "platform/job_folder.h"

#include <windows.h>

#include <atomic>

#include "platform/error.h"
#include "platform/win32/win_text.h"

namespace platform {

using detail::failWin32;
using detail::widen;

namespace {

// Gives a job a folder of its own and deletes it with everything inside when the JobFolder is
// removed, overwritten by a move or destroyed. This counter and the process id make up the name,
// and make() keeps only a folder it created itself. createFile() then builds subfolders and new
// files below it, and hands each file out as a FileHandle that owns it. An empty Impl::folder
// means there is no folder, and isMade() guards the other calls with it.
std::atomic<unsigned> g_jobFolderSeq{0};

// Removes a folder's content and the folder; a junction or link is removed
// as itself, never entered.
void removeTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
      } while (FindNextFileW(find, &found));
      // Closed before the removal below, since an open search handle can keep the folder from
      // going away.
      FindClose(find);
    }
  }
  // A junction also carries the directory attribute, and RemoveDirectoryW removes the link and
  // leaves its target alone.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

}  // namespace

struct JobFolder::Impl {
  std::wstring folder;  // without a trailing backslash; empty when not made
  std::string path;
};

JobFolder::JobFolder() : impl_(std::make_unique<Impl>()) {}
JobFolder::~JobFolder() { remove(); }
JobFolder::JobFolder(JobFolder&&) noexcept = default;
JobFolder& JobFolder::operator=(JobFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far is deleted before its Impl is replaced; a defaulted move would forget
    // it and leave it on disk.
    remove();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

JobFolder JobFolder::make(const std::string& kind) {
  JobFolder out;
  const std::string temp = tempDirectory();
  if (temp.empty()) {
    setLastError("no temporary folder for the job");
    return out;
  }
  // A name can be taken by a leftover of an earlier process with the same id, so the next number
  // is tried. Any other error ends the loop at once, as a new name would not cure it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = temp + "vostrel-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++g_jobFolderSeq) + "-" + kind;
    const std::wstring wide = widen(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
      out.impl_->folder = wide;
      out.impl_->path = path + "\\";
      return out;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      failWin32("create folder " + path);
      return out;
    }
  }
  setLastError("no new folder for the job in " + temp);
  return out;
}

bool JobFolder::isMade() const { return impl_ && !impl_->folder.empty(); }

std::string JobFolder::path() const { return isMade() ? impl_->path : std::string(); }

FileHandle JobFolder::createFile(const std::string& name) {
  if (!isMade()) {
    setLastError("create " + name + ": the job has no folder of its own");
    return FileHandle();
  }
  std::wstring at = impl_->folder;
  std::wstring part;
  const std::wstring wide = widen(name);
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c != L'\\' && c != L'/') {
      part += c;
      continue;
    }
    // Empty, "." and ".." parts are dropped, not followed, so a name cannot lead upwards:
    // "a/../b/c.txt" ends up as a\b\c.txt below the job's folder.
    if (part.empty() || part == L"." || part == L"..") {
      part.clear();
      continue;
    }
    at += L"\\" + part;
    part.clear();
    // Files may share a subfolder, so one that already exists is fine.
    if (!CreateDirectoryW(at.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      failWin32("create folder for " + name);
      return FileHandle();
    }
  }
  if (part.empty() || part == L"." || part == L"..") {
    setLastError("create file: no name in " + name);
    return FileHandle();
  }
  // CREATE_NEW fails if the name exists, so a file made earlier is never reopened or emptied.
  HANDLE h = CreateFileW((at + L"\\" + part).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failWin32("create " + impl_->path + name);
    return FileHandle();
  }
  return FileHandle::adopt(reinterpret_cast<intptr_t>(h));
}

void JobFolder::remove() {
  if (!isMade()) return;
  removeTree(impl_->folder);
  // Cleared so that a second remove(), such as the destructor's, does nothing.
  impl_->folder.clear();
  impl_->path.clear();
}

}  // namespace platform
