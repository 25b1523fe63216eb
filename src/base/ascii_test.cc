#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quillmar::base {
namespace {

// Every byte: only the 26 letters change case, and only the six ASCII white
// space bytes are space, whatever a locale would say about bytes >= 0x80.
TEST(AsciiTest, ClassesAndCaseMappingCoverOnlyAscii) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool upper = i >= 'A' && i <= 'Z';
    const bool lower = i >= 'a' && i <= 'z';
    const bool digit = i >= '0' && i <= '9';
    SCOPED_TRACE(i);
    EXPECT_EQ(ToAsciiLower(c), upper ? static_cast<char>(i + 32) : c);
    EXPECT_EQ(ToAsciiUpper(c), lower ? static_cast<char>(i - 32) : c);
    EXPECT_EQ(IsAsciiUpper(c), upper);
    EXPECT_EQ(IsAsciiLower(c), lower);
    EXPECT_EQ(IsAsciiAlpha(c), upper || lower);
    EXPECT_EQ(IsAsciiDigit(c), digit);
    EXPECT_EQ(IsAsciiAlnum(c), upper || lower || digit);
    EXPECT_EQ(IsAsciiHexDigit(c), digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F'));
    EXPECT_EQ(IsAsciiSpace(c), i == ' ' || (i >= '\t' && i <= '\r'));
    const int hex = digit                    ? i - '0'
                    : (i >= 'a' && i <= 'f') ? i - 'a' + 10
                    : (i >= 'A' && i <= 'F') ? i - 'A' + 10
                                             : -1;
    EXPECT_EQ(AsciiHexValue(c), hex);
    // The classes the C locale gives ASCII, and none for bytes >= 0x80.
    const bool ascii = i < 0x80;
    EXPECT_EQ(IsAsciiControl(c), ascii && std::iscntrl(i) != 0);
    EXPECT_EQ(IsAsciiPrint(c), ascii && std::isprint(i) != 0);
    EXPECT_EQ(IsAsciiGraph(c), ascii && std::isgraph(i) != 0);
    EXPECT_EQ(IsAsciiPunct(c), ascii && std::ispunct(i) != 0);
  }
}

TEST(AsciiTest, StringHelpersLeaveNonAsciiBytesAlone) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Lower;
    std::string Upper;
    std::string Trimmed;
  };
  const Case cases[] = {
      {"empty", "", "", "", ""},
      {"mixed case", " Content-Type\t", " content-type\t", " CONTENT-TYPE\t", "Content-Type"},
      {"all six spaces", " \t\n\v\f\rX \t\n\v\f\r", " \t\n\v\f\rx \t\n\v\f\r",
       " \t\n\v\f\rX \t\n\v\f\r", "X"},
      {"only space", " \r\n", " \r\n", " \r\n", ""},
      {"UTF-8 letters kept", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9",
       "\xC3\x89t\xC3\xA9"},
      {"no-break space and NEL are not ASCII space", "\xC2\xA0x\xC2\x85", "\xC2\xA0x\xC2\x85",
       "\xC2\xA0X\xC2\x85", "\xC2\xA0x\xC2\x85"},
      {"invalid bytes kept", "\377Ab\300", "\377ab\300", "\377AB\300", "\377Ab\300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.Input), c.Lower) << c.Name;
    EXPECT_EQ(AsciiUpper(c.Input), c.Upper) << c.Name;
    EXPECT_EQ(TrimAsciiSpace(c.Input), c.Trimmed) << c.Name;
  }
}

TEST(AsciiTest, FoldedComparisonsIgnoreOnlyAsciiCase) {
  struct Case {
    const char* Name;
    std::string A;
    std::string B;
    bool Equal;
    bool StartsWith;  // a starts with b
    bool EndsWith;    // a ends with b
  };
  const Case cases[] = {
      {"same", "bearer", "bearer", true, true, true},
      {"case differs", "Bearer", "bEARER", true, true, true},
      {"both empty", "", "", true, true, true},
      {"empty b", "abc", "", false, true, true},
      {"prefix", "Content-Length", "content-", false, true, false},
      {"suffix", "api.OpenAI.com", ".openai.COM", false, false, true},
      {"longer b", "ab", "abc", false, false, false},
      {"letters only fold, not punctuation", "[", "{", false, false, false},
      {"@ is not a letter", "@", "`", false, false, false},
      {"non-ASCII letters do not fold", "\xC3\x89", "\xC3\xA9", false, false, false},
      {"high bytes compare as is", "x\xC3\x89", "X\xC3\x89", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.A, c.B), c.Equal) << c.Name;
    EXPECT_EQ(EqualFoldAscii(c.B, c.A), c.Equal) << c.Name << " (swapped)";
    EXPECT_EQ(StartsWithFoldAscii(c.A, c.B), c.StartsWith) << c.Name;
    EXPECT_EQ(EndsWithFoldAscii(c.A, c.B), c.EndsWith) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::base
