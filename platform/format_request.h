#pragma once
// A partition's format by the system's format tool, as a typed request that
// each backend renders: Windows as the tool's command line on the volume's
// drive letter, Linux as mkntfs or mkfs.fat arguments on the partition's own
// device.
#include <string>

#include "platform/process.h"

namespace platform {

enum class FileSystemKind { Ntfs, Fat32 };

struct FormatRequest {
  int diskNumber = -1;
  int partitionNumber = 0;  // as the disk's table numbers it, from 1
  FileSystemKind fileSystem = FileSystemKind::Ntfs;
  std::string label;  // empty: none
  bool quick = true;
};

// Runs the tool on the partition to its end, its window hidden, and returns
// how it ended: its exit status and what it printed. Not started (with
// lastError() saying why) when the partition has no volume the system knows
// or the tool cannot run. It returns once the volume is ready for the next
// step: on Linux as soon as the tool exited and its writes reached the
// device; on Windows, where the tool reaches the volume by its drive letter,
// after a new partition's letter came (looked for every 500 ms, at most 21
// times) and after the pause the system needs to mount the new file system.
ProcessResult formatPartition(const FormatRequest& request);

}  // namespace platform
