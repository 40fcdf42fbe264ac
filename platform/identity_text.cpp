/*
 * Cleans a raw device string in one pass, holding each blank back until another character follows,
 * so trailing blanks are never written.
 */
#include "platform/identity_text.h"

namespace platform {

std::string identityText(const std::string& raw) {
  std::string out;
  bool blank = false;
  for (char ch : raw) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;  // a C string inside a fixed-width field
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c >= 0x20 && c < 0x7F ? ch : '?';
    if (out.size() >= kMaxIdentityText) break;
  }
  // A held blank plus a character can take 63 bytes to 65, hence the cut.
  return out.substr(0, kMaxIdentityText);
}

}  // namespace platform
