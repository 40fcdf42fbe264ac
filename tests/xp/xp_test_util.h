#pragma once
// Following an XP job as the window does, only faster: the state machine does
// not care how often it is asked.
#include <chrono>
#include <string>
#include <thread>

#include "maker/boot_stick_maker.h"
#include "maker/xp_make.h"

namespace xptest {

constexpr auto kPollEvery = std::chrono::milliseconds(50);

// Polls until the job ended; still running when it has not ended within the
// bound (a guard against a hanging test, not a speed check).
inline JobState pollToEnd(BootStickMaker& maker, std::chrono::seconds bound, std::string* reason = nullptr,
                     int* resultCode = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const JobState state = maker.poll(nullptr, nullptr, resultCode, reason);
    if (state != JobState::Running) return state;
    std::this_thread::sleep_for(kPollEvery);
  }
  return JobState::Running;
}

// Waits until the tool's process is gone from the process list.
inline bool waitForToolEnd(const BootStickMaker& maker, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (maker.xpToolRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace xptest
