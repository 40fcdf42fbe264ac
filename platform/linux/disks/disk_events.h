#pragma once
// What happens to disks, told to the layer above that keeps volumes on them
// (volumes/volume_registry.cpp sets the hooks). The disk side calls the
// announcements; while no hooks are set there are no volumes to tell.
#include <cstdint>

namespace platform {
namespace detail {

struct DiskEventHooks {
  // This process's own use of the disk's volumes ends (routes finished):
  // before a table write and before a job takes the disk.
  void (*useEnding)(uint64_t diskInstance) = nullptr;
  // The disk's partition table was written.
  void (*layoutChanged)(uint64_t diskInstance) = nullptr;
  // The disk is going away.
  void (*diskGone)(uint64_t diskInstance) = nullptr;
  // A disk arrived: its volumes get their letters.
  void (*diskArrived)() = nullptr;
};

void setDiskEventHooks(const DiskEventHooks& hooks);

void announceUseEnding(uint64_t diskInstance);
void announceLayoutChanged(uint64_t diskInstance);
void announceDiskGone(uint64_t diskInstance);
void announceDiskArrived();

}  // namespace detail
}  // namespace platform
