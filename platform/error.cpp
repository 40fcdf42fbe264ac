#include "platform/error.h"

namespace platform {

namespace {
thread_local std::string t_lastError;
}

const std::string& lastError() { return t_lastError; }

void setLastError(std::string text) { t_lastError = std::move(text); }

}  // namespace platform
