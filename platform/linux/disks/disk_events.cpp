/*
 * Passes disk events to the hooks last set, on the announcing thread, and does nothing where a
 * hook is null.
 */
#include "platform/linux/disks/disk_events.h"

#include <mutex>

namespace platform {
namespace detail {

namespace {

struct Hooks {
  std::mutex mutex;
  DiskEventHooks hooks;
};

Hooks& hooks() {
  static Hooks* h = new Hooks;  // still there for the exit handler
  return *h;
}

// Returns a copy, so a hook runs with the mutex released and may itself announce or set hooks
// without deadlock.
DiskEventHooks current() {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.hooks;
}

}  // namespace

void setDiskEventHooks(const DiskEventHooks& set) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  // Replaces all four hooks at once; an announcement that has already copied the old set may still
  // call into it.
  h.hooks = set;
}

void announceUseEnding(uint64_t diskInstance) {
  if (auto hook = current().useEnding) hook(diskInstance);
}

void announceLayoutChanged(uint64_t diskInstance) {
  if (auto hook = current().layoutChanged) hook(diskInstance);
}

void announceDiskGone(uint64_t diskInstance) {
  if (auto hook = current().diskGone) hook(diskInstance);
}

void announceDiskArrived() {
  if (auto hook = current().diskArrived) hook();
}

}  // namespace detail
}  // namespace platform
