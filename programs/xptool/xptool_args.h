#pragma once
// The formatting tool's command line:
//   ZQV.dll (hdN) format -f -e SIZE --archive PATH   make the stick bootable
//   ZQV.dll (hdN) format -r -f                       reset it to one NTFS partition
#include <cstdint>
#include <string>
#include <vector>

struct XpToolRequest {
  int diskNumber = -1;
  bool reset = false;
  uint64_t reserveBytes = 0;  // -e: room kept ahead of the partition, at least
  std::string archivePath;    // --archive, make only
};

// args are the words after the program name. False with a message in error.
bool parseXpToolArgs(const std::vector<std::string>& args, XpToolRequest& request,
                     std::string& error);

// "550m", "1g", "4096", "64k" (case-insensitive suffixes of 1024 powers).
bool parseSize(const std::string& text, uint64_t& bytes);

extern const char kXpToolUsage[];
