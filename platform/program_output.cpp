// The parts of a program's output stream every backend shares: whole reads
// and skips built on the backend's read.
#include <algorithm>
#include <vector>

#include "platform/process.h"

namespace platform {

bool ProgramOutput::readExactly(uint8_t* into, size_t n) {
  size_t done = 0;
  while (done < n) {
    const size_t got = read(into + done, n - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

bool ProgramOutput::skip(uint64_t n) {
  std::vector<uint8_t> dropped(static_cast<size_t>(std::min<uint64_t>(n, uint64_t{1} << 20)));
  while (n > 0) {
    const size_t got = read(dropped.data(), static_cast<size_t>(std::min<uint64_t>(n, dropped.size())));
    if (got == 0) return false;
    n -= got;
  }
  return true;
}

}  // namespace platform
