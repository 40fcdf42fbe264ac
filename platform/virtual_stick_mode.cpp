// Real-disk mode is a setting of the layer, the same for every backend.
#include <atomic>

#include "platform/virtual_stick.h"

namespace platform {

namespace {
std::atomic<bool> g_asRealDisks{false};
}  // namespace

void setVirtualSticksAsRealDisks(bool on) { g_asRealDisks.store(on); }
bool virtualSticksAsRealDisks() { return g_asRealDisks.load(); }

}  // namespace platform
