#include <chrono>
#include <thread>

#include "platform/system.h"

namespace platform {

void sleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
