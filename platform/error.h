#pragma once
// The layer's word on its last failure on this thread: what failed and where
// ("open /dev/loop3 for writing: Permission denied"). The engine keeps the
// bool/0 results it always had; a caller that wants the reason reads this.
#include <string>

namespace platform {

const std::string& lastError();
void setLastError(std::string text);

}  // namespace platform
