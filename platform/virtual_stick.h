#pragma once
// Virtual sticks: disk image files the layer presents as removable USB drives,
// so that tests, the demo and the benchmarks make real sticks without one.
#include <string>

namespace platform {

// Attaches the image and returns its disk number; -1 with lastError() when the
// file is missing, unreadable or cannot be attached. The stick is detached
// when it is detached by hand, or at the latest when the process ends.
int attachVirtualStick(const std::string& imagePath);
bool detachVirtualStick(int diskNumber);
void detachAllVirtualSticks();

}  // namespace platform
