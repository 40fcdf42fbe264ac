#pragma once
// The layer's word on its last failure on this thread: what failed and where
// ("open /dev/loop3 for writing: Permission denied"), and the kind of fault
// it is where the layer could tell (from the call's errno or a program's exit
// status). The engine keeps the bool/0 results it always had; a caller that
// wants the reason reads this.
#include <string>

#include "platform/failure_kind.h"

namespace platform {

const std::string& lastError();
FailureKind lastErrorKind();
// A failure whose kind the layer cannot tell.
void setLastError(std::string text);
void setLastError(std::string text, FailureKind kind);
// PREFIX put before the last failure's text; its kind stays.
void prefixLastError(const std::string& prefix);
// "WHAT: <the errno's text>", its kind from the errno.
void setLastErrno(const std::string& what, int err);

}  // namespace platform
