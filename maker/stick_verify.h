#pragma once
// Reads a made stick back and compares it with the package it was made from:
// the 64 boot record copies and the loader, the boot area's file table, every
// member as the loader will find it, and the files 7-Zip unpacked from
// ravu.iso onto the boot partition against the ISO's own, which 7-Zip hands
// over as one stream: each byte is read once, nothing is unpacked to disk.
#include <functional>
#include <string>

struct StickCheck {
  std::string what;    // "boot records", "member ravu.iso", "boot partition file efi/boot/bootx64.efi"
  bool ok = false;
  std::string detail;  // where it differs, or why it could not be read
};

using StickCheckReport = std::function<void(const StickCheck&)>;

// Every check is reported as it ends; true only when all of them hold.
// packageName: the package as the user named it, when packagePath is another
// name of the same file (a descriptor held); the checks' words say it.
bool verifyStick(int diskNumber, const std::string& packagePath, const StickCheckReport& report,
                 const std::string& packageName = std::string());
