#pragma once
// A seam for tests under wine, which gives the partitions of a file-backed
// stick no volumes (it has no disk driver) and cannot mount them
// (SetVolumeMountPointW). The test maps drive letters to folders of its own
// through wine's dosdevices and names them here:
//   VOSTREL_WINE_STICK_VOLUMES=E=<start byte>;F=<start byte>
// Letter E then shows whichever partition of the file-backed stick starts at
// that byte, as a volume the backend lists, numbers, locks (a no-op) and
// reaches by its letter. Unset, nothing changes; it never speaks for a disk
// of the system, only for an image this process attached. Only test builds
// (VOSTREL_TEST_HOOKS) read the variable; in the shipped programs the seam
// is always unset.
#include <string>
#include <vector>

#include "platform/volume.h"

namespace platform {
namespace detail {

// The volume names of the seam ("\\?\Volume{vostrel-wine-E}\"), none
// when the variable is unset or no file-backed stick is attached.
std::vector<std::string> wineSeamVolumeNames();

// The letter of a seam volume's name or path, 0 for any other volume.
char wineSeamLetter(const std::string& volumeNameOrPath);

// Whether the drive letter is one of the seam's while a file-backed stick is
// attached: a volume of that stick, removable as the stick is.
bool isWineSeamDrive(char letter);

// The disk and partition the letter shows now; false when no partition of
// the stick starts at its byte.
bool wineSeamDeviceNumber(char letter, VolumeDeviceNumber& out);

}  // namespace detail
}  // namespace platform
