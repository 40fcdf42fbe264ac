#pragma once
// UTF-8 at the layer's interface, UTF-16 at the Win32 calls, and the text of
// a Win32 error code for lastError().
#include <string>

#include "platform/failure_kind.h"

namespace platform {
namespace detail {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
std::string windowsErrorText(unsigned long code);
// ERROR_NO_SUCH_DEVICE, which mingw-w64's headers do not define.
constexpr unsigned long kErrorNoSuchDevice = 433;

// The kind a Win32 error code stands for (a stick gone, write-protected,
// full, held by another program, failing, rights missing); Unknown for one
// that says nothing about the stick.
FailureKind failureKindOfWindowsError(unsigned long code);
// setLastError(what + ": " + the text of GetLastError()), with the kind of
// that code; returns false.
bool failWin32(const std::string& what);

}  // namespace detail
}  // namespace platform
