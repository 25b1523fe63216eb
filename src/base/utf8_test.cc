#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::base {
namespace {

TEST(Utf8Test, DecodeRuneTakesOneInvalidByteAtATime) {
  struct Case {
    const char* Name;
    std::string Input;
    char32_t Rune;
    size_t Size;
  };
  const Case cases[] = {
      {"empty", "", kRuneError, 0},
      {"ascii", "a", U'a', 1},
      {"two bytes", "\xC3\xA9", U'é', 2},
      {"three bytes", "\xE4\xB8\x96", U'世', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'😀', 4},
      {"encoded U+FFFD", "\xEF\xBF\xBD", kRuneError, 3},
      {"highest scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"continuation byte alone", "\x80", kRuneError, 1},
      {"overlong two bytes", "\xC0\xAF", kRuneError, 1},
      {"overlong three bytes", "\xE0\x80\xAF", kRuneError, 1},
      {"surrogate", "\xED\xA0\x80", kRuneError, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kRuneError, 1},
      {"truncated", "\xE4\xB8", kRuneError, 1},
      {"bad continuation", "\xE4\x41\x96", kRuneError, 1},
      {"F5 lead", "\xF5\x80\x80\x80", kRuneError, 1},
      // Both ends of each range of lead and second bytes.
      {"last one-byte", "\x7F", 0x7F, 1},
      {"C1 lead is overlong", "\xC1\xBF", kRuneError, 1},
      {"first two-byte", "\xC2\x80", 0x80, 2},
      {"last two-byte", "\xDF\xBF", 0x7FF, 2},
      {"E0 below A0 is overlong", "\xE0\x9F\xBF", kRuneError, 1},
      {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"last surrogate", "\xED\xBF\xBF", kRuneError, 1},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"F0 below 90 is overlong", "\xF0\x8F\xBF\xBF", kRuneError, 1},
      {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
      {"continuation above BF", "\xC2\xC0", kRuneError, 1},
      {"four-byte, last byte missing", "\xF0\x90\x80", kRuneError, 1},
  };
  for (const Case& c : cases) {
    const DecodedRune r = DecodeRune(c.Input);
    EXPECT_EQ(r.Rune, c.Rune) << c.Name;
    EXPECT_EQ(r.Size, c.Size) << c.Name;
  }
}

TEST(Utf8Test, ValidityAndRepair) {
  struct Case {
    const char* Name;
    std::string Input;
    bool Valid;
    std::string Sanitized;  // each invalid byte -> U+FFFD
    std::string ToValid;    // each run -> "?"
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"empty", "", true, "", ""},
      {"long ascii", std::string(40, 'x'), true, std::string(40, 'x'), std::string(40, 'x')},
      {"mixed valid", "a\xC3\xA9\xF0\x9F\x98\x80z", true, "a\xC3\xA9\xF0\x9F\x98\x80z",
       "a\xC3\xA9\xF0\x9F\x98\x80z"},
      {"one bad byte", "abcdefghij\xff", false, "abcdefghij" + fffd, "abcdefghij?"},
      {"run of bad bytes", "a\xff\xfe\xE4\xB8z", false, "a" + fffd + fffd + fffd + fffd + "z",
       "a?z"},
      {"surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd, "?"},
      {"two runs", "\x80x\x80", false, fffd + "x" + fffd, "?x?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.Input), c.Valid) << c.Name;
    EXPECT_EQ(SanitizeUtf8(c.Input), c.Sanitized) << c.Name;
    EXPECT_EQ(ToValidUtf8(c.Input, "?"), c.ToValid) << c.Name;
  }
  EXPECT_EQ(ToValidUtf8("a\xff\xfe"
                        "b",
                        ""),
            "ab");
}

TEST(Utf8Test, AppendRuneRefusesNonScalars) {
  struct Case {
    char32_t Rune;
    std::string Want;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRune(out, c.Rune);
    EXPECT_EQ(out, c.Want) << static_cast<unsigned>(c.Rune);
  }
}

}  // namespace
}  // namespace quillmar::base
