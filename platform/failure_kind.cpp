/*
 * Sorts errno values into fault kinds and gives each kind a fixed name.
 */
#include "platform/failure_kind.h"

#include <cerrno>

namespace platform {

FailureKind failureKindOfErrno(int err) {
  switch (err) {
    case EROFS: return FailureKind::WriteProtected;
    case ENOSPC:
#ifdef EFBIG
    // Compiled only where the platform defines the macro, as with ENOMEDIUM below.
    case EFBIG:
#endif
      return FailureKind::NoRoom;
    case EBUSY: return FailureKind::InUse;
    case ENODEV:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return FailureKind::StickRemoved;
    case EIO: return FailureKind::DeviceError;
    case EACCES:
    case EPERM: return FailureKind::NoRights;
    // PackageBad, ToolFailed and VolumeDamaged never result from this mapping; code that detects
    // them has to name the kind itself.
    default: return FailureKind::Unknown;
  }
}

const char* failureKindName(FailureKind kind) {
  // Without a default label a compiler can warn when a new kind lacks a name; the final return
  // covers values outside the enumerators.
  switch (kind) {
    case FailureKind::Unknown: return "unknown";
    case FailureKind::WriteProtected: return "write-protected";
    case FailureKind::NoRoom: return "no-room";
    case FailureKind::InUse: return "in-use";
    case FailureKind::PackageBad: return "package-bad";
    case FailureKind::StickRemoved: return "stick-removed";
    case FailureKind::DeviceError: return "device-error";
    case FailureKind::ToolFailed: return "tool-failed";
    case FailureKind::NoRights: return "no-rights";
    case FailureKind::VolumeDamaged: return "volume-damaged";
  }
  return "unknown";
}

}  // namespace platform
