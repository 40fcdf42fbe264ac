#include "platform/fault_injection.h"

#include <atomic>

namespace platform {

namespace {
constexpr int kFaultCount = static_cast<int>(Fault::RefuseShrinkCommit) + 1;
std::atomic<bool> g_faults[kFaultCount];
}  // namespace

void setFault(Fault fault, bool on) { g_faults[static_cast<int>(fault)].store(on); }

bool faultActive(Fault fault) { return g_faults[static_cast<int>(fault)].load(); }

}  // namespace platform
