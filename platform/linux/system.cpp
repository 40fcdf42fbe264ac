/*
 * Holds a process-wide Windows XP flag that is off until set, and provides a sleep that blocks
 * only the calling thread.
 */
#include "platform/system.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<bool> g_xpOverride{false};
}

bool isWindowsXp() { return g_xpOverride.load(); }

void setWindowsXpOverride(bool on) { g_xpOverride.store(on); }

void sleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
