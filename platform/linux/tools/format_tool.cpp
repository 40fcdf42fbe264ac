// "format.com E: /Q /FS:NTFS /y" on Linux: the volume's own device handed to
// mkntfs or mkfs.fat.
#include "platform/linux/tools/format_tool.h"

#include <cctype>

#include "platform/error.h"
#include "platform/partition_layout.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/linux/volumes/volume_registry.h"

namespace platform {

namespace {

// The cast to unsigned char matters: toupper is undefined for a negative char, which a UTF-8 byte
// in a label can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool translateFormatCommand(const std::vector<std::string>& args, std::string& program,
                            std::vector<std::string>& programArgs) {
  // Cleared first and filled only after the last check, so each false return leaves both empty.
  program.clear();
  programArgs.clear();
  char letter = 0;
  std::string fileSystem, label;
  bool quick = false;
  for (const std::string& arg : args) {
    // Switches are matched on the upper-case copy, but the label is cut from the original: /v:Data
    // gives Data, not DATA.
    std::string a = upper(arg);
    if (a.size() == 2 && a[1] == ':' && std::isalpha(static_cast<unsigned char>(a[0])))
      letter = a[0];
    else if (a.compare(0, 4, "/FS:") == 0)
      fileSystem = a.substr(4);
    else if (a.compare(0, 3, "/V:") == 0)
      label = arg.substr(3);
    else if (a == "/Q")
      quick = true;
    else if (a != "/Y") {
      setLastError("format: unknown switch " + arg);
      return false;
    }
  }
  if (!letter) {
    setLastError("format: no drive letter given");
    return false;
  }
  // A command without /FS: ends here too, as fileSystem is then still empty; no default is chosen.
  if (fileSystem != "NTFS" && fileSystem != "FAT32") {
    setLastError("format: no way to make file system \"" + fileSystem + "\"");
    return false;
  }
  detail::VolumeView volume;
  if (!detail::findVolumeByLetter(letter, volume)) return false;
  std::string device;
  if (!detail::exclusiveDevice(volume.name, device)) return false;

  // Both tools take the start in sectors, not bytes: with 512-byte sectors, a volume at byte
  // 1048576 gives 2048.
  const std::string startSector = std::to_string(volume.startOffset / detail::kSectorSize);
  if (fileSystem == "NTFS") {
    program = detail::toolPath("mkntfs");
    // Only this branch reads quick; for FAT32 the switch is accepted and changes nothing.
    if (quick) programArgs.push_back("-Q");
    // -F: a loop device looks like a whole disk to mkntfs. The geometry and
    // start give the boot sector the hidden-sector figure Windows writes.
    programArgs.insert(programArgs.end(), {"-F", "--partition-start", startSector,
                                           "--sectors-per-track", "63", "--heads", "255"});
    if (!label.empty()) programArgs.insert(programArgs.end(), {"-L", label});
  } else {
    program = detail::toolPath("mkfs.fat");
    // To mkfs.fat, -F is the FAT width, not the force switch it is to mkntfs.
    programArgs = {"-F", "32", "-h", startSector};
    if (!label.empty()) programArgs.insert(programArgs.end(), {"-n", label});
  }
  programArgs.push_back(device);
  return true;
}

}  // namespace platform
