// The record scanner's strings: what it decodes, where it stops, and how it
// words a failure (replay reports that wording). It is lenient where the
// members it reads allow it: raw control bytes and bytes that are not
// UTF-8 are taken as they are, a lone surrogate escape as U+FFFD.
#include "session/eventlog/event_json_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::session::eventlog::detail {
namespace {

TEST(EventJsonScannerTest, StringsDecodeOrFailAsRecordsNeed) {
  struct Case {
    const char* Name;
    std::string Text;   // from the opening quote on
    std::string Want;   // what the string holds
    std::string Error;  // empty: it reads
    size_t End = 0;     // where a read string ends (0: the whole text)
  };
  const std::string long_run(40, 'x');
  const Case cases[] = {
      {"plain", R"("abc")", "abc", ""},
      {"empty", R"("")", "", ""},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", ""},
      {"escapes between long runs", "\"" + long_run + "\\n" + long_run + "\\\"" + long_run + "\"",
       long_run + "\n" + long_run + "\"" + long_run, ""},
      {"stops at its own quote", R"("ab"cd")", "ab", "", 4},
      {"basic plane escape", R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9", ""},
      {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", ""},
      {"lone low surrogate", R"("\ude00x")", "\xef\xbf\xbdx", ""},
      {"high surrogate then text", R"("\ud83dx")", "\xef\xbf\xbdx", ""},
      {"high surrogate then a letter escape", R"("\ud83d\u0067")", "\xef\xbf\xbdg", ""},
      {"high surrogate at the end", R"("\ud83d")", "\xef\xbf\xbd", ""},
      {"raw control and non-UTF-8 bytes", "\"a\x01\nb\xff\xc3\xa9\"", "a\x01\nb\xff\xc3\xa9", ""},
      {"unknown escape", R"("a\x")", "", "invalid escape in string"},
      {"bad hex digit", R"("\u12g4")", "", "invalid \\u escape"},
      {"bad second half", R"("\ud83d\uzz00")", "", "invalid \\u escape"},
      // Without a closing quote after it, any fault is the text ending.
      {"unknown escape, no closing quote", R"("a\x)", "", "unexpected end of JSON input"},
      {"bad hex, no closing quote", R"("\u12g4)", "", "unexpected end of JSON input"},
      // Four bytes are asked for before they are looked at.
      {"short hex before the quote", R"("\u1")", "", "unexpected end of JSON input"},
      {"short second half", R"("\ud83d\ude")", "", "unexpected end of JSON input"},
      {"backslash at the end", R"("ab\)", "", "unexpected end of JSON input"},
      {"escaped quote at the end", R"("ab\")", "", "unexpected end of JSON input"},
      {"unterminated", R"("abc)", "", "unexpected end of JSON input"},
      {"not a string", "abc", "", "want a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool decode : {true, false}) {
      EventJsonScanner s(c.Text);
      std::string out;
      const bool read = s.String(decode ? &out : nullptr);
      if (!c.Error.empty()) {
        EXPECT_FALSE(read);
        EXPECT_EQ(s.Error(), c.Error);
        continue;
      }
      ASSERT_TRUE(read) << s.Error();
      EXPECT_EQ(s.Pos(), c.End != 0 ? c.End : c.Text.size());
      if (decode) EXPECT_EQ(out, c.Want);
    }
  }
}

TEST(EventJsonScannerTest, SkippingChecksKeysButNotValues) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Error;  // empty: it skips
    int64_t Items = 0;
  };
  const Case cases[] = {
      {"values are only delimited", R"({"a":"\x \uZZ","b":["\q",1]})", "", 2},
      {"a key's escapes are read", R"({"a\x":1})", "invalid escape in string"},
      {"a key's escaped quote", R"({"a\"b":[1,2,3]})", "", 3},
      {"a key cut short", R"({"ab)", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EventJsonScanner s(c.Text);
    int64_t items = 0;
    const bool skipped = s.Skip(&items);
    if (!c.Error.empty()) {
      EXPECT_FALSE(skipped);
      EXPECT_EQ(s.Error(), c.Error);
      continue;
    }
    ASSERT_TRUE(skipped) << s.Error();
    EXPECT_EQ(s.Pos(), c.Text.size());
    EXPECT_EQ(items, c.Items);
  }
}

}  // namespace
}  // namespace quillmar::session::eventlog::detail
