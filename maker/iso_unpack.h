#pragma once
// The ISO's boot files onto the boot partition, with 7-Zip.
#include <string>

// Unpacks boot/boot.sdi, efi/* and sources/* of the ISO into targetDir with
// 7-Zip. False when 7-Zip cannot be started or exits with a failure.
bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir);
