#include "platform/fault_injection.h"

#include <atomic>

namespace platform {

namespace {
constexpr int kFaultCount = static_cast<int>(Fault::RefuseShrinkCommit) + 1;
std::atomic<bool> g_faults[kFaultCount];
// A one-time fault: armed, and the calls still to let through before it strikes.
std::atomic<int> g_passesBeforeOnce[kFaultCount];
std::atomic<bool> g_onceArmed[kFaultCount];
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

}  // namespace platform
