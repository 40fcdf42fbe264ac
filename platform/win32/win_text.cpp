/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into messages and failure
 * kinds. failWin32 joins these parts: it reads the thread's last error code, has it worded and
 * classified, and stores both through setLastError. It must follow the failed call directly, since
 * another Win32 call in between can replace the code.
 */
#include "platform/win32/win_text.h"

#include <windows.h>

#include "platform/error.h"

namespace platform {
namespace detail {

std::wstring widen(const std::string& utf8) {
  // The Windows conversion fails for a length of zero, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  // The first call only measures and the second writes. With an explicit length no terminator is
  // counted: "é" is 2 bytes and gives n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? narrow(std::wstring(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  // The number is kept beside the text, as in "Access is denied. (error 5)", and stands alone when
  // Windows has no text.
  return out.empty() ? "error " + std::to_string(code) : out + " (error " + std::to_string(code) + ")";
}

FailureKind failureKindOfWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:  // a USB drive pulled while open
    case kErrorNoSuchDevice:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
      return FailureKind::StickRemoved;
    case ERROR_WRITE_PROTECT:
      return FailureKind::WriteProtected;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureKind::NoRoom;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DRIVE_LOCKED:
    case ERROR_BUSY:
      return FailureKind::InUse;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
      return FailureKind::DeviceError;
    // Not ERROR_ACCESS_DENIED: Windows also answers it for a volume that
    // cannot be locked because it is in use.
    case ERROR_PRIVILEGE_NOT_HELD:
      return FailureKind::NoRights;
    default:
      return FailureKind::Unknown;
  }
}

bool failWin32(const std::string& what) {
  // Read before anything else here, because building the message makes Win32 calls of its own.
  const DWORD code = GetLastError();
  setLastError(what + ": " + windowsErrorText(code), failureKindOfWindowsError(code));
  return false;
}

}  // namespace detail
}  // namespace platform
