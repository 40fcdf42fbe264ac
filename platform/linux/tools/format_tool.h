#pragma once
// The system format tool on Linux: "format.com E: /Q /FS:NTFS /y" becomes the
// Linux program that formats the volume behind that letter.
#include <string>
#include <vector>

namespace platform {

// args are the words after "format.com" ("E:", "/Q", "/FS:NTFS", "/y").
// False when the command names no volume the layer knows or no file system it
// can make; lastError() says which.
bool translateFormatCommand(const std::vector<std::string>& args, std::string& program,
                            std::vector<std::string>& programArgs);

}  // namespace platform
