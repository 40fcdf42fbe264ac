/*
 * Tells callers whether this is Windows XP, by a forced answer or the reported version, and that
 * drives have letters here.
 */
#include "platform/system.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_xpOverride{false};
}

bool isWindowsXp() {
  // The override can only force a yes; when off, the version decides.
  if (g_xpOverride.load()) return true;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  return info.dwMajorVersion == 5 && info.dwMinorVersion == 1;
}

void setWindowsXpOverride(bool on) { g_xpOverride.store(on); }

bool systemHasDriveLetters() { return true; }

}  // namespace platform
