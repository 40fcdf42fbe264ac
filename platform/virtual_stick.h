#pragma once
// Virtual sticks: disk image files the layer presents as removable USB drives,
// so that tests, the demo and the benchmarks make real sticks without one.
#include <string>
#include <vector>

namespace platform {

// What a virtual stick says it is, as a real stick's maker and model
// (DeviceDescriptor). Tests present one as a given stick.
struct StickIdentity {
  std::string vendor = "Vostrel";
  std::string model = "Virtual Stick";
};

// Attaches the image and returns its disk number; -1 with lastError() when the
// file is missing, unreadable or cannot be attached. The stick is detached
// when it is detached by hand, or at the latest when the process ends.
int attachVirtualStick(const std::string& imagePath, const StickIdentity& shownAs = StickIdentity());
// Linux: attaches the regular file open on descriptor, a descriptor this
// process holds (open for reading and writing; for reading only, a stick that
// is only read). The file is never reached by a name. The registry keeps a
// duplicate; the caller may close its own.
int attachVirtualStickFile(int descriptor, const StickIdentity& shownAs = StickIdentity());
bool detachVirtualStick(int diskNumber);
void detachAllVirtualSticks();

// Whether a kernel event about the whole disk "kernelName" ("sdb", "loop3")
// at "sysfsPath" (the event's device path) can concern a stick the window
// lists: a disk on the USB bus, or a virtual stick this process has attached
// now. Loop devices of other programs, and the partition windows the layer
// opens while it works, are neither. Judged from the path for USB disks, so
// it holds for a disk that has just gone.
bool mayBeStickDevice(const std::string& kernelName, const std::string& sysfsPath);

// Real-disk mode (off by default): a virtual stick is then handled exactly
// as a real disk: write-through is honoured and a flush forces the image onto
// the host's disk. Benchmarks and tests use it to see a make's cost on a
// real stick.
void setVirtualSticksAsRealDisks(bool on);
bool virtualSticksAsRealDisks();

// Kernel names of the virtual sticks this process has attached now.
std::vector<std::string> virtualStickDeviceNames();

}  // namespace platform
