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

// The tool started in the background, its window hidden; not started (with
// lastError() saying why) when the request names no volume the layer knows
// or the tool cannot run.
ChildProcess startFormat(const FormatRequest& request);

}  // namespace platform
