#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmar::base {
namespace {

TEST(QuoteTest, EscapesLikeTheMessageFormat) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Want;
  };
  const Case cases[] = {
      {"plain", "hello", R"("hello")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\", R"("a\"b\\")"},
      {"single quote kept", "it's", R"("it's")"},
      {"short escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls and DEL", std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"invalid bytes", "a\xff\xfe", R"("a\xff\xfe")"},
      {"encoded surrogate byte by byte", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"truncated sequence", "\xE4\xB8", R"("\xe4\xb8")"},
      {"printable non-ASCII kept", "héllo 世界 😀", "\"héllo 世界 😀\""},
      {"combining mark kept", "e\u0301", "\"e\u0301\""},
      {"encoded U+FFFD kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"no-break space", "a\u00a0b", R"("a\u00a0b")"},
      {"next line control", "\u0085", R"("\u0085")"},
      {"soft hyphen", "\u00ad", R"("\u00ad")"},
      {"zero width space", "\u200b", R"("\u200b")"},
      {"line separator", "\u2028", R"("\u2028")"},
      {"ideographic space", "\u3000", R"("\u3000")"},
      {"byte order mark", "\ufeff", R"("\ufeff")"},
      {"private use", "\ue000", R"("\ue000")"},
      {"astral format character", "\U000E0001", R"("\U000e0001")"},
      {"astral non-character", "\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.Input), c.Want) << c.Name;
}

TEST(TextSpaceTest, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string Input;
    std::string Want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\u00a0x\u3000", "x"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\u1fffx\u1fff", "\u1fffx\u1fff"},  // just below the run of spaces at U+2000
      {" \xff x \xfe ", "\xff x \xfe"},
      {"\xa0 x", "\xa0 x"},  // a stray continuation byte is not a space
      {"x\xc2", "x\xc2"},
      {"é ", "é"},
      {" \u00a0\t x\t\u3000 ", "x"},     // ASCII and wider spaces mixed
      {"\x1cx\x1f", "\x1cx\x1f"},        // separators that are not white space
      {"\x7f x \x7f", "\x7f x \x7f"},  // nor is DEL
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.Input), c.Want) << Quote(c.Input);
}

TEST(TextSpaceTest, FieldsSplitAtRunsOfWhiteSpace) {
  struct Case {
    std::string Input;
    std::vector<std::string_view> Want;
  };
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {" a  b\tc\u3000d ", {"a", "b", "c", "d"}},
      {"a\u00a0b\u2029c", {"a", "b", "c"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
      {"one", {"one"}},
      {"é\u200bx y", {"é\u200bx", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.Input), c.Want) << Quote(c.Input);
}

TEST(TextReplaceTest, ReplaceAllMatchesLeftToRightWithoutOverlap) {
  struct Case {
    const char* Text;
    const char* From;
    const char* To;
    const char* Want;
  };
  const Case cases[] = {
      {"", "a", "b", ""},
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"aaa", "aa", "b", "ba"},
      {"a", "a", "aa", "aa"},          // a replacement is never searched again
      {"abc", "", "x", "abc"},         // nothing to find: no change, no endless loop
      {"x${HOME}/y", "${HOME}", "", "x/y"},
      {"no match", "zz", "y", "no match"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.Text, c.From, c.To), c.Want) << c.Text << " / " << c.From;
  }
}

TEST(TextCaseTest, ToLowerUsesSimpleCaseMapping) {
  struct Case {
    std::string Input;
    std::string Want;
  };
  const Case cases[] = {
      {"HeLLo, World 123", "hello, world 123"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΑΣ ΩΜΕΓΑ", "σασ ωμεγα"},
      {"ǅ", "ǆ"},
      {"İ", "i"},
      {"ПРИВЕТ", "привет"},
      {"已经小写", "已经小写"},
      {"A\xffZ", "a\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.Input), c.Want) << Quote(c.Input);
}

TEST(TextCaseTest, EqualFoldComparesLowerCasedText) {
  struct Case {
    std::string A;
    std::string B;
    bool Want;
  };
  const Case cases[] = {
      {"Content", "content", true},
      {"ÀÉ", "àé", true},
      {"ΣΑΣ", "σασ", true},
      {"content", "contents", false},
      {"a\xff", "a\xfe", true},  // both become U+FFFD
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.A, c.B), c.Want) << Quote(c.A) << Quote(c.B);
}

TEST(TextFloatTest, FormatFloatAsValuesPrint) {
  struct Case {
    double Value;
    const char* Want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {12345678, "1.2345678e+07"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5e-9, "-2.5e-09"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.Value), c.Want) << c.Want;
}

TEST(TextFloatTest, ShortestFloatPadsShortestDigitsWithZeros) {
  struct Case {
    double Value;
    bool ExponentForm;
    const char* Want;
  };
  const Case cases[] = {
      {1e20, false, "100000000000000000000"},
      {123456789012345680000.0, false, "123456789012345680000"},
      {9007199254740993.0, false, "9007199254740992"},
      {0.000123, false, "0.000123"},
      {-12.5, false, "-12.5"},
      {100, false, "100"},
      {1.5, true, "1.5e+00"},
      {1e-7, true, "1e-07"},
      {1e300, true, "1e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatShortestFloat(c.Value, c.ExponentForm), c.Want);
}

}  // namespace
}  // namespace quillmar::base
