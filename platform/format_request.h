#pragma once
// A volume's format by the system's format tool, as a typed request that each
// backend renders: Windows as the tool's command line, Linux as mkntfs or
// mkfs.fat arguments on the volume's own device.
#include <string>

#include "platform/process.h"

namespace platform {

enum class FileSystemKind { Ntfs, Fat32 };

struct FormatRequest {
  char letter = 0;  // the volume, by its drive letter
  FileSystemKind fileSystem = FileSystemKind::Ntfs;
  std::string label;  // empty: none
  bool quick = true;
};

// Runs the tool to its end, its window hidden, and returns how it ended: its
// exit status and what it printed. Not started (with lastError() saying why)
// when the request names no volume the layer knows or the tool cannot run.
// It returns once the volume is ready for the next step: on Linux as soon as
// the tool exited and its writes reached the device, on Windows after the
// pause the system needs to mount the new file system.
ProcessResult runFormat(const FormatRequest& request);

}  // namespace platform
