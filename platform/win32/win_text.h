#pragma once
// UTF-8 at the layer's interface, UTF-16 at the Win32 calls, and the text of
// a Win32 error code for lastError().
#include <string>

namespace platform {
namespace detail {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
std::string windowsErrorText(unsigned long code);
// setLastError(what + ": " + the text of GetLastError()); returns false.
bool failWin32(const std::string& what);

}  // namespace detail
}  // namespace platform
