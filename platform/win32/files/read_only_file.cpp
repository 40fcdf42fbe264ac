// A plain file read at 64-bit offsets: one open for a whole job.
#include <windows.h>

#include <algorithm>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/win32/files/plain_file.h"
#include "platform/win32/win_text.h"

namespace platform {

// Reads one plain file at any offset and can tell afterwards whether it changed meanwhile. open()
// rejects anything but a plain file, then records the size and two timestamps next to the handle.
// readAt() passes its own offset with each read, and unchangedSinceOpen() asks the system again
// and compares. That check needs the open handle, so it belongs after the last read and before
// close(); size() still answers after closing.
struct ReadOnlyFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint64_t size = 0;
  LARGE_INTEGER changed{};  // change time at open: any write moves it
  LARGE_INTEGER written{};
  std::string path;
  ~Impl() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

ReadOnlyFile::ReadOnlyFile() : impl_(std::make_unique<Impl>()) {}
ReadOnlyFile::~ReadOnlyFile() = default;
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;

ReadOnlyFile ReadOnlyFile::open(const std::string& path) {
  ReadOnlyFile f;
  // Sharing for writing lets the open succeed while another program has the file open for writing,
  // so the content can change under the reader. Deletion is not shared, so the file cannot be
  // deleted or renamed meanwhile.
  HANDLE h = CreateFileW(detail::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    detail::failWin32("open " + path);
    return f;
  }
  FILE_STANDARD_INFO info{};
  // A folder, pipe or device could block a read or never end it.
  if (!detail::isPlainFile(h, path) || !GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    // The handle is not yet in f, so no destructor would close it on these early returns.
    CloseHandle(h);
    return f;
  }
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times)) {
    detail::failWin32("ask " + path + " for its times");
    CloseHandle(h);
    return f;
  }
  // Filled in only after every query succeeded, so a failed open leaves an object that is not open
  // and has size 0.
  f.impl_->handle = h;
  f.impl_->size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
  f.impl_->changed = times.ChangeTime;
  f.impl_->written = times.LastWriteTime;
  f.impl_->path = path;
  return f;
}

bool ReadOnlyFile::isOpen() const { return impl_ && impl_->handle != INVALID_HANDLE_VALUE; }

void ReadOnlyFile::close() {
  if (!isOpen()) return;
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
}

uint64_t ReadOnlyFile::size() const { return impl_ ? impl_->size : 0; }

// A query that fails counts as a change, so true means the size and both times were read and
// match.
bool ReadOnlyFile::unchangedSinceOpen() const {
  FILE_STANDARD_INFO info{};
  FILE_BASIC_INFO times{};
  if (!isOpen() || !GetFileInformationByHandleEx(impl_->handle, FileStandardInfo, &info, sizeof info) ||
      !GetFileInformationByHandleEx(impl_->handle, FileBasicInfo, &times, sizeof times)) {
    detail::failWin32("ask " + (impl_ ? impl_->path : std::string()) + " whether it changed");
    return false;
  }
  if (static_cast<uint64_t>(info.EndOfFile.QuadPart) != impl_->size ||
      times.ChangeTime.QuadPart != impl_->changed.QuadPart || times.LastWriteTime.QuadPart != impl_->written.QuadPart) {
    setLastError(impl_->path + " was changed while it was being read");
    return false;
  }
  return true;
}

bool ReadOnlyFile::readAt(uint64_t offset, void* data, size_t bytes, size_t* transferred) {
  if (transferred) *transferred = 0;
  if (!isOpen()) return false;
  size_t done = 0;
  while (done < bytes) {
    // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
    // takes reads of 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes - done, 1u << 30));
    OVERLAPPED o{};
    const uint64_t at = offset + done;
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(impl_->handle, static_cast<char*>(data) + done, chunk, &got, &o)) {
      // Reaching the end is no error. With a 100-byte file, 20 bytes asked at offset 90 yield 10,
      // the next read at 100 stops here, and the call returns true with 10 transferred. Callers
      // must compare the count.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return detail::failWin32("read " + impl_->path + " at " + std::to_string(at));
    }
    if (got == 0) break;
    done += got;
  }
  if (transferred) *transferred = done;
  return true;
}

}  // namespace platform
