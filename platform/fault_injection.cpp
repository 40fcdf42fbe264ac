#include "platform/fault_injection.h"

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {
constexpr int kFaultCount = static_cast<int>(Fault::SkipShrinkSafeguard) + 1;
std::atomic<bool> g_faults[kFaultCount];
// A one-time fault: armed, and the calls still to let through before it strikes.
std::atomic<int> g_passesBeforeOnce[kFaultCount];
std::atomic<bool> g_onceArmed[kFaultCount];

constexpr int kCrashPointCount = static_cast<int>(CrashPoint::VolumeResized) + 1;
constexpr const char* kCrashPointNames[kCrashPointCount] = {"table-written", "volume-resized"};
std::atomic<bool> g_crashArmed[kCrashPointCount];
std::atomic<int> g_passesBeforeCrash[kCrashPointCount];
// The exit status of a process killed by SIGKILL, as a shell reports it.
constexpr int kCrashExitStatus = 137;
}  // namespace

void setFault(Fault fault, bool on) { g_faults[static_cast<int>(fault)].store(on); }

void setFaultOnce(Fault fault, int passes) {
  g_passesBeforeOnce[static_cast<int>(fault)].store(passes);
  g_onceArmed[static_cast<int>(fault)].store(true);
}

bool faultActive(Fault fault) {
  const int i = static_cast<int>(fault);
  if (g_faults[i].load()) return true;
  if (!g_onceArmed[i].load()) return false;
  if (g_passesBeforeOnce[i].fetch_sub(1) > 0) return false;
  g_onceArmed[i].store(false);
  return true;
}

void armCrash(CrashPoint point, int passes) {
  g_passesBeforeCrash[static_cast<int>(point)].store(passes);
  g_crashArmed[static_cast<int>(point)].store(true);
}

bool armCrash(const std::string& point) {
  const size_t colon = point.find(':');
  const std::string name = point.substr(0, colon);
  char* end = nullptr;
  const long passes = colon == std::string::npos ? 0 : std::strtol(point.c_str() + colon + 1, &end, 10);
  if (colon != std::string::npos && (end == point.c_str() + colon + 1 || *end != '\0' || passes < 0))
    return false;
  for (int i = 0; i < kCrashPointCount; ++i)
    if (name == kCrashPointNames[i]) {
      armCrash(static_cast<CrashPoint>(i), static_cast<int>(passes));
      return true;
    }
  return false;
}

void crashPoint(CrashPoint point) {
  const int i = static_cast<int>(point);
  if (!g_crashArmed[i].load() || g_passesBeforeCrash[i].fetch_sub(1) > 0) return;
  // No exit handlers, no destructors, no buffered output: what is on the disk
  // now is what a killed process leaves.
  std::_Exit(kCrashExitStatus);
}

}  // namespace platform
