/*
 * Sleeps for callers and tallies the fixed waits in two process-wide atomic counters.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/system.h"

namespace platform {

namespace {
std::atomic<uint64_t> g_fixedWaitCount{0};
std::atomic<uint64_t> g_fixedWaitMicroseconds{0};
}  // namespace

void sleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void fixedWaitMs(unsigned milliseconds) {
  // Measured, because a sleep may last longer than asked.
  const auto start = std::chrono::steady_clock::now();
  sleepMs(milliseconds);
  const auto slept = std::chrono::steady_clock::now() - start;
  g_fixedWaitMicroseconds += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(slept).count());
  // Counted after its time is added; fixedWaitsSoFar loads the count first, so the waits it counts
  // have their time included.
  ++g_fixedWaitCount;
}

FixedWaits fixedWaitsSoFar() {
  FixedWaits w;
  w.count = g_fixedWaitCount.load();
  w.microseconds = g_fixedWaitMicroseconds.load();
  return w;
}

}  // namespace platform
