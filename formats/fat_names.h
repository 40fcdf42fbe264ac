#pragma once
// Long file names on FAT (VFAT): which names a volume can hold as they are
// spelt, and which names it holds as one. Names are UTF-8, one path part.
#include <cstddef>
#include <string>

namespace fatname {

// The characters no long name may hold, besides the control characters.
constexpr char kForbidden[] = "\"*/:<>?\\|";
// A long name is at most this many UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

// Why the name cannot be stored as it is spelt (not UTF-8, empty, "." or
// "..", a control or forbidden character, too long, a trailing space or dot
// that FAT drops, a character the volume's writer would spell as
// another); empty when it can.
std::string unstorable(const std::string& name);

// Equal for two names that FAT holds as one: each UTF-16 unit compared as
// its capital, for every script, as FAT compares long names.
std::string compareKey(const std::string& name);

}  // namespace fatname
