#pragma once
// Whether a disk carries a boot area of ours, and of which format: the boot
// record's magic in sector 0 and, where it points, the loader with its own
// sector number and its version. Read only; what the listing says a stick
// holds and what a job log notes about the stick before it starts.
#include <string>

struct MadeStick {
  bool made = false;   // a boot record and loader of ours, of any version
  int versionMajor = 0;
  int versionMinor = 0;
  bool currentVersion = false;  // the version this program's loader and packages carry

  std::string versionText() const;  // "1.6"
};

// False with the layer's error when the disk cannot be read; a disk that
// reads and holds no boot area of ours gives true with made false.
bool readMadeStick(int diskNumber, MadeStick& out);

// The format version of the packages this program reads and the loader it
// writes, "1.6".
std::string packageFormatVersion();
