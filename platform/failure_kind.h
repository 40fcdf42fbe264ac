#pragma once
// What kind of fault a failure is, decided where the fault is seen (from the
// errno of the call, or from an outside program's exit status), never from
// the words of a reason. The window and the command line choose their advice
// from it; the result code only says which step failed.
#include <cstdint>

namespace platform {

enum class FailureKind : std::uint8_t {
  Unknown = 0,     // nothing more is known than the step that failed
  WriteProtected,  // the stick refuses writes (EROFS, a read-only device)
  NoRoom,          // the stick or a folder is too small (ENOSPC, a layout that does not fit)
  InUse,           // another program or a mounted file system holds the stick (EBUSY)
  PackageBad,      // the package or its ISO is missing, damaged or refused
  StickRemoved,    // the stick went away during the job (ENODEV, ENXIO, its node gone)
  DeviceError,     // the stick failed a read, write or flush (EIO and the like)
  ToolFailed,      // an outside program ended with a failure status
  NoRights,        // the rights to open the stick are missing (EACCES, EPERM on open)
  VolumeDamaged,   // a file system on the stick that is to be kept needs a repair first
};

constexpr int kFailureKindCount = 10;

// The kind an errno stands for; Unknown for one that says nothing about the stick.
FailureKind failureKindOfErrno(int err);

// A short stable name ("write-protected", "no-room", …) for logs and --json.
const char* failureKindName(FailureKind kind);

}  // namespace platform
