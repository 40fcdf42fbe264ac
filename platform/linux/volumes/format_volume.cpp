#include "platform/linux/volumes/format_volume.h"

#include "platform/error.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/volumes/volume_registry.h"
#include "platform/sector_device.h"

namespace platform {
namespace detail {

bool formatProgram(const FormatRequest& request, std::string& program, std::vector<std::string>& args) {
  program.clear();
  args.clear();
  VolumeView volume;
  if (!findVolumeByPartition(request.diskNumber, request.partitionNumber, volume)) {
    setLastError("format: " + lastError());
    return false;
  }
  std::string device;
  if (!exclusiveDevice(volume.name, device)) return false;

  const std::string startSector = std::to_string(volume.startOffset / kSectorSize);
  if (request.fileSystem == FileSystemKind::Ntfs) {
    program = toolPath("mkntfs");
    if (request.quick) args.push_back("-Q");
    // -F: a loop device looks like a whole disk to mkntfs. The geometry and
    // start give the boot sector the hidden-sector figure Windows writes.
    args.insert(args.end(), {"-F", "--partition-start", startSector, "--sectors-per-track", "63",
                             "--heads", "255"});
    if (!request.label.empty()) args.insert(args.end(), {"-L", request.label});
  } else {
    program = toolPath("mkfs.fat");
    args = {"-F", "32", "-h", startSector};
    if (!request.label.empty()) args.insert(args.end(), {"-n", request.label});
  }
  args.push_back(device);
  return true;
}

}  // namespace detail

ProcessResult formatPartition(const FormatRequest& request) {
  std::string program;
  std::vector<std::string> args;
  if (!detail::formatProgram(request, program, args)) return ProcessResult();
  ProcessResult result = runProgram(program, args);
  // The tool wrote through the partition's own device: the next step reads
  // the disk through another one.
  detail::deviceWritten(args.back());
  return result;
}

}  // namespace platform
