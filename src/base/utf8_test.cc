#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::base {
namespace {

TEST(Utf8Test, DecodeRuneTakesOneInvalidByteAtATime) {
  struct Case {
    const char* name;
    std::string input;
    char32_t rune;
    size_t size;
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
  };
  for (const Case& c : cases) {
    const DecodedRune r = DecodeRune(c.input);
    EXPECT_EQ(r.rune, c.rune) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
  }
}

TEST(Utf8Test, ValidityAndRepair) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
    std::string sanitized;  // each invalid byte -> U+FFFD
    std::string to_valid;   // each run -> "?"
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
    EXPECT_EQ(IsValidUtf8(c.input), c.valid) << c.name;
    EXPECT_EQ(SanitizeUtf8(c.input), c.sanitized) << c.name;
    EXPECT_EQ(ToValidUtf8(c.input, "?"), c.to_valid) << c.name;
  }
  EXPECT_EQ(ToValidUtf8("a\xff\xfe"
                        "b",
                        ""),
            "ab");
}

TEST(Utf8Test, AppendRuneRefusesNonScalars) {
  struct Case {
    char32_t rune;
    std::string want;
  };
  const Case cases[] = {
      {U'a', "a"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRune(out, c.rune);
    EXPECT_EQ(out, c.want) << static_cast<unsigned>(c.rune);
  }
}

}  // namespace
}  // namespace quillmar::base
