/*
 * Keeps the latest failure's text and kind per thread; the setters all end in the two-argument
 * one, so both change together.
 */
#include "platform/error.h"

#include <cstring>

namespace platform {

namespace {
thread_local std::string t_lastError;
thread_local FailureKind t_lastKind = FailureKind::Unknown;
}

// The reference shows later failures on this thread too; copy it to keep a text.
const std::string& lastError() { return t_lastError; }
FailureKind lastErrorKind() { return t_lastKind; }

void setLastError(std::string text) { setLastError(std::move(text), FailureKind::Unknown); }

void setLastError(std::string text, FailureKind kind) {
  t_lastError = std::move(text);
  t_lastKind = kind;
}

void prefixLastError(const std::string& prefix) { t_lastError = prefix + t_lastError; }

void setLastErrno(const std::string& what, int err) {
  setLastError(what + ": " + std::strerror(err), failureKindOfErrno(err));
}

}  // namespace platform
