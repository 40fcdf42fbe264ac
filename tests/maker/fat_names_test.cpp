// FAT's long-name rules, on their own: which names a FAT volume holds as
// spelt, which two it holds as one.
#include <gtest/gtest.h>

#include <string>

#include "formats/fat_names.h"

namespace {

TEST(FatNames, NamesFatHoldsAsOne) {
  const struct {
    const char* a;
    const char* b;
    bool one;
  } rows[] = {
      {"bootx64.efi", "BOOTX64.EFI", true},
      {"\xc3\xa9", "\xc3\x89", true},                 // é É
      {"\xd0\xb6.txt", "\xd0\x96.TXT", true},         // ж Ж
      {"\xcf\x83", "\xcf\x82", true},                 // σ ς, both Σ
      {"\xe1\xba\x9e", "\xc3\x9f", false},            // ẞ ß: ß has no one-unit capital
      {"\xef\xbd\x81", "\xef\xbc\xa1", true},         // fullwidth a A
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},  // Deseret, beyond the BMP: units kept
      {"a", "a ", false},
      {"e", "\xc3\xa9", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " | " + r.b);
    EXPECT_EQ(fatname::compareKey(r.a) == fatname::compareKey(r.b), r.one);
  }
}

TEST(FatNames, NamesFatCannotHoldAsSpelt) {
  const struct {
    std::string name;
    const char* says;  // empty: storable
  } rows[] = {
      {"bootx64.efi", ""},
      {"\xe4\xb8\xad\xe6\x96\x87 name", ""},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "longer than 255"},
      {"b ", "drops"},
      {"c.", "drops"},
      {"c:d", "character :"},
      {"e\\f", "character \\"},
      {"a*b", "character *"},
      {"a?b", "character ?"},
      {"a|b", "character |"},
      {"a\"b", "character \""},
      {"a<b>", "character <"},
      {std::string("a\x01"), "control"},
      {"", "empty"},
      {"..", "folder itself"},
      {"\xff", "UTF-8"},
      {"\xc0\xaf", "UTF-8"},       // overlong '/'
      {"\xed\xa0\x80", "UTF-8"},   // an encoded surrogate
      {"\xe4\xb8", "UTF-8"},       // cut short
      {"\xef\xac\x81", "as another"},            // a ligature, stored as "f"
      {"a\xef\xac\x81.t", "as another"},         // ... in any short-shaped name
      {"longname_\xef\xac\x81.txt", ""},         // a long name keeps it
      {"\xe2\x82\xac", "as another"},            // the euro sign, stored as "E"
      {"x.\xe2\x82\xac", "as another"},
      {"\xc3\xa9", "as another"},                 // stored as its capital
      {"\xe4\xb8\xad\xe6\x96\x87.txt", ""},   // CJK is kept
      {"\xf0\x9f\x98\x80", "as another"},       // beyond the BMP
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string why = fatname::unstorable(r.name);
    if (*r.says == '\0')
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(r.says), std::string::npos) << why;
  }
  // Long names count UTF-16 units: 128 characters beyond the BMP are 256.
  std::string astral;
  for (int i = 0; i < 128; ++i) astral += "\xf0\x9f\x98\x80";
  EXPECT_NE(fatname::unstorable(astral).find("longer than 255"), std::string::npos);
}

}  // namespace
