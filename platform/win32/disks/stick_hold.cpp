// A job's hold of its stick: a named semaphore of one per disk (not owned
// by a thread, so a second job on the same thread is refused too), which another job of
// this or another program finds taken, and the disk's volumes locked and
// dismounted for as long as the hold lasts.
#include "platform/stick_hold.h"

#include <windows.h>
#include <winioctl.h>

#include <vector>

#include "platform/error.h"
#include "platform/volume.h"
#include "platform/win32/disks/disk_registry.h"
#include "platform/win32/win_text.h"

namespace platform {

namespace {

struct Claim {
  HANDLE token = nullptr;
  std::vector<VolumeHandle> volumes;
  ~Claim() {
    for (VolumeHandle& v : volumes) {
      v.unlock();
      v.close();
    }
    if (token) {
      ReleaseSemaphore(token, 1, nullptr);
      CloseHandle(token);
    }
  }
};

std::wstring tokenName(const detail::DiskInfo& disk) {
  // A file-backed stick is its image, whatever number it has here.
  std::wstring key = disk.fileBacked ? detail::widen(disk.imagePath) : disk.openPath;
  for (wchar_t& c : key)
    if (c == L'\\' || c == L':' || c == L'/') c = L'_';
  return L"Local\\vostrel-stick-" + key;
}

}  // namespace

StickHold::StickHold() = default;
StickHold::~StickHold() = default;
StickHold::StickHold(StickHold&&) noexcept = default;
StickHold& StickHold::operator=(StickHold&&) noexcept = default;

StickHold StickHold::acquire(int diskNumber) {
  StickHold hold;
  detail::DiskInfo disk;
  if (!detail::findDisk(diskNumber, disk)) return hold;
  std::string why;
  if (!detail::mayWriteDisk(detail::readDiskFacts(disk), &why)) {
    setLastError("disk " + std::to_string(diskNumber) + " is not a USB removable drive or a virtual stick (" +
                 why + "): refusing to hold it for a job");
    return hold;
  }
  auto claim = std::make_shared<Claim>();
  claim->token = CreateSemaphoreW(nullptr, 1, 1, tokenName(disk).c_str());
  if (!claim->token) {
    detail::failWin32("hold disk " + std::to_string(diskNumber));
    return hold;
  }
  if (WaitForSingleObject(claim->token, 0) != WAIT_OBJECT_0) {
    CloseHandle(claim->token);  // not taken: nothing to give back
    claim->token = nullptr;
    setLastError("disk " + std::to_string(diskNumber) + " is held by another job");
    return hold;
  }
  // Free the stick of what is mounted from it: lock and dismount each volume.
  for (const std::string& name : listVolumeNames()) {
    VolumeHandle v = VolumeHandle::open(name);
    VolumeDeviceNumber n;
    if (!v.isOpen() || !v.deviceNumber(n) || n.diskNumber != diskNumber) continue;
    if (!v.lock()) {
      setLastError("volume " + name + " of disk " + std::to_string(diskNumber) + " is in use");
      return hold;
    }
    v.dismount();
    claim->volumes.push_back(std::move(v));
  }
  hold.claim_ = claim;
  return hold;
}

// Locking a volume fails while anything has it open; one that locks is
// unused, and its dismount is taken back by the system at the next access.
StickHold StickHold::acquireIfUnused(int diskNumber) { return acquire(diskNumber); }

bool StickHold::isHeld() const { return claim_ != nullptr; }
void StickHold::release() { claim_.reset(); }

// A pulled drive fails its transfers with the errors the layer reports as
// such (ERROR_DEVICE_NOT_CONNECTED and the like); nothing more is watched.
bool heldStickRemoved(unsigned) { return false; }

}  // namespace platform
