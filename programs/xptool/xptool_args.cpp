/*
 * Turns the words of the command line into an XpToolRequest, or into a message that says what was
 * wrong with them. parseXpToolArgs resets the request, reads the disk word and the command by
 * position, then walks the options in any order and checks their combination once all of them are
 * known. After a refusal the request may be partly filled, so it counts only when the result is
 * true.
 */
#include "programs/xptool/xptool_args.h"

#include <cctype>
#include <limits>

#include "platform/disk_handle.h"

const char kXpToolUsage[] =
    "usage: ZQV.dll (hdN) format -f -e SIZE --archive PACKAGE\n"
    "       ZQV.dll (hdN) format -r -f\n";

namespace {

constexpr char kDiskPrefix[] = "(hd";

// Takes "(hd12)" apart: its six characters less the three of the prefix and the closing bracket
// leave "12", read as 12. The length test asks for at least one digit, and the limit of two keeps
// the sum far from overflow.
bool parseDiskWord(const std::string& word, int& number) {
  const size_t prefix = sizeof kDiskPrefix - 1;
  if (word.size() < prefix + 2 || word.compare(0, prefix, kDiskPrefix) != 0 || word.back() != ')')
    return false;
  const std::string digits = word.substr(prefix, word.size() - prefix - 1);
  if (digits.empty() || digits.size() > 2) return false;
  number = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  return number < platform::kMaxPhysicalDrives;
}

}  // namespace

bool parseSize(const std::string& text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // (max - 9) / 10 is the largest value that can take one more digit, even a 9, without
    // wrapping.
    if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return false;
  unsigned shift = 0;
  // Only one character may follow the digits: "550m" gives 550 << 20 = 576716800 bytes, while
  // "12kb" is refused.
  if (i + 1 == text.size()) {
    switch (std::tolower(static_cast<unsigned char>(text[i]))) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  if (shift && value > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
  bytes = value << shift;
  return true;
}

bool parseXpToolArgs(const std::vector<std::string>& args, XpToolRequest& request,
                     std::string& error) {
  request = XpToolRequest();
  if (args.size() < 2) {
    error = "missing arguments";
    return false;
  }
  if (!parseDiskWord(args[0], request.diskNumber)) {
    error = "\"" + args[0] + "\" names no disk; expected (hd0) to (hd" +
            std::to_string(platform::kMaxPhysicalDrives - 1) + ")";
    return false;
  }
  if (args[1] != "format") {
    error = "unknown command \"" + args[1] + "\"; only \"format\" is known";
    return false;
  }
  bool force = false, sizeGiven = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f") {
      force = true;
    } else if (a == "-r") {
      request.reset = true;
    } else if (a == "-e" || a == "--archive") {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (a == "--archive") {
        request.archivePath = value;
      } else if (!parseSize(value, request.reserveBytes)) {
        error = "-e " + value + " is no size (say 550m)";
        return false;
      } else {
        // Zero is the default and also a size -e can give, so this flag, not reserveBytes, tells
        // the -r check below that -e was there.
        sizeGiven = true;
      }
    } else {
      error = "unknown option \"" + a + "\"";
      return false;
    }
  }
  if (!force) {
    error = "formatting " + args[0] + " destroys everything on it; give -f to do it";
    return false;
  }
  if (request.reset && (!request.archivePath.empty() || sizeGiven)) {
    error = "-r resets the stick; it takes no -e and no --archive";
    return false;
  }
  if (!request.reset && request.archivePath.empty()) {
    error = "a make needs --archive PACKAGE (or -r for a reset)";
    return false;
  }
  return true;
}
