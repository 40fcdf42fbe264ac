/*
 * Answers isWindowsXp() from an atomic flag, false until overridden; drive letters are constantly
 * reported absent.
 */
#include "platform/system.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_xpOverride{false};
}

bool isWindowsXp() { return g_xpOverride.load(); }

bool systemHasDriveLetters() { return false; }

void setWindowsXpOverride(bool on) { g_xpOverride.store(on); }

}  // namespace platform
