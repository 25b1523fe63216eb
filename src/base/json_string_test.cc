#include "base/json_string.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace quillmar::base {
namespace {

using Fault = JsonStringFault;

TEST(JsonPlainRunTest, StopsAtTheFirstSpecialByteAtEveryOffsetAndLength) {
  // Every length around the sixteen- and eight-byte steps, the special byte
  // at every offset, read with and without the bytes ahead of the run.
  const std::string specials = std::string("\"\\\x1f\x80\xff", 5) + std::string(1, '\0');
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t before : {size_t{0}, size_t{16}}) {
      std::string buffer(before, 'p');
      buffer += std::string(n, 'a');
      const char* p = buffer.data() + before;
      EXPECT_EQ(JsonPlainRun(p, n, before), n) << "plain, n=" << n << " before=" << before;
      std::string copy(n, '\0');
      EXPECT_EQ(JsonPlainRunCopy(p, n, copy.data()), n) << "plain copy, n=" << n;
      EXPECT_EQ(copy, buffer.substr(before)) << "plain copy, n=" << n;
      for (size_t at = 0; at < n; ++at) {
        for (char special : specials) {
          std::string text = buffer;
          text[before + at] = special;
          EXPECT_EQ(JsonPlainRun(text.data() + before, n, before), at)
              << "n=" << n << " at=" << at << " byte=" << int(static_cast<unsigned char>(special));
          copy.assign(n, '\0');
          EXPECT_EQ(JsonPlainRunCopy(text.data() + before, n, copy.data()), at)
              << "copy, n=" << n << " at=" << at;
          EXPECT_EQ(copy.substr(0, at), text.substr(before, at)) << "copy, n=" << n << " at=" << at;
        }
        for (char html : {'<', '>', '&'}) {
          std::string text = buffer;
          text[before + at] = html;
          EXPECT_EQ(JsonPlainRun(text.data() + before, n, before), n) << "html is plain";
          EXPECT_EQ(JsonPlainRun<true>(text.data() + before, n, before), at)
              << "html stops, n=" << n << " at=" << at;
        }
      }
    }
  }
}

TEST(JsonEscapeTest, ReadsEachEscapeWithItsSizeAndFault) {
  struct Case {
    const char* Name;
    std::string Text;  // from the backslash on
    char32_t Rune;
    size_t Size;
    Fault Want;
    bool UpperHex = false;
  };
  const Case cases[] = {
      {"newline", R"(\n)", U'\n', 2, Fault::kNone},
      {"slash", R"(\/)", U'/', 2, Fault::kNone},
      {"quote", R"(\")", U'"', 2, Fault::kNone},
      {"basic plane", R"(\u00e9x)", U'é', 6, Fault::kNone},
      {"upper-case hex", R"(\u00E9)", U'é', 6, Fault::kNone, true},
      {"surrogate pair", R"(\ud83d\ude00)", U'😀', 12, Fault::kNone},
      {"pair with upper-case second half", R"(\ud83d\uDE00)", U'😀', 12, Fault::kNone, true},
      {"lone low surrogate", R"(\ude00x)", kRuneError, 6, Fault::kLoneSurrogate},
      {"high then text", R"(\ud83dx)", kRuneError, 6, Fault::kLoneSurrogate},
      {"high then a non-surrogate", R"(\ud83d\u0041)", kRuneError, 6, Fault::kLoneSurrogate},
      {"high then a bad second escape", R"(\ud83d\uzz00)", kRuneError, 6, Fault::kLoneSurrogate},
      {"high then a cut second escape", R"(\ud83d\ude)", kRuneError, 6, Fault::kLoneSurrogate},
      {"unknown escape: the letter at fault", R"(\x)", 0, 1, Fault::kBadEscape},
      {"bad hex digit: the digit at fault", R"(\u12g4)", 0, 4, Fault::kBadEscape},
      {"backslash at the end", R"(\)", 0, 1, Fault::kTruncated},
      {"cut hex digits", R"(\u12)", 0, 4, Fault::kTruncated},
      {"bad digit before the cut", R"(\ug)", 0, 2, Fault::kBadEscape},
  };
  for (const Case& c : cases) {
    const JsonEscape e = ReadJsonEscape("ab" + c.Text, 2);
    EXPECT_EQ(e.Fault, c.Want) << c.Name;
    EXPECT_EQ(e.Size, c.Size) << c.Name;
    if (c.Want == Fault::kNone || c.Want == Fault::kLoneSurrogate) {
      EXPECT_EQ(e.Rune, c.Rune) << c.Name;
      EXPECT_EQ(e.UpperHex, c.UpperHex) << c.Name;
    }
  }
}

TEST(JsonStringReadTest, DecodesChecksAndRepairsAsAsked) {
  struct Case {
    const char* Name;
    std::string Text;      // after the opening quote
    Fault Refused;         // the fault with JsonRepair::kRefuse
    size_t RefusedAt;      // where it lies
    std::string Replaced;  // what kReplace reads, when refused only for repair
  };
  const std::string long_plain(40, 'a');
  const Case cases[] = {
      {"empty", "\"", Fault::kNone, 1, ""},
      {"escapes and UTF-8", R"(a\tb\u00e9 é\ud83d\ude00")", Fault::kNone, 26, "a\tbé é😀"},
      {"long run then a quote", long_plain + "\"rest", Fault::kNone, 41, long_plain},
      {"lone surrogate", R"(a\udc00b")", Fault::kLoneSurrogate, 1, "a\uFFFDb"},
      {"invalid byte",
       "a\xff"
       "b\"",
       Fault::kBadUtf8, 1, "a\uFFFDb"},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80\"", Fault::kBadUtf8, 0, "\uFFFD\uFFFD\uFFFD"},
      {"control byte", "a\nb\"", Fault::kControl, 1, ""},
      {"bad escape", R"(ab\q")", Fault::kBadEscape, 3, ""},
      {"no closing quote", "abc", Fault::kTruncated, 3, ""},
      {"cut inside an escape", R"(ab\u00)", Fault::kTruncated, 6, ""},
  };
  for (const Case& c : cases) {
    std::string refused;
    const JsonStringEnd strict = ReadJsonString(c.Text, 0, &refused);
    EXPECT_EQ(strict.Fault, c.Refused) << c.Name;
    EXPECT_EQ(strict.Pos, c.RefusedAt) << c.Name;
    const JsonStringEnd check = ReadJsonString(c.Text, 0, nullptr);
    EXPECT_EQ(check.Fault, strict.Fault) << c.Name;
    EXPECT_EQ(check.Pos, strict.Pos) << c.Name;

    std::string replaced;
    const JsonStringEnd lenient = ReadJsonString(c.Text, 0, &replaced, JsonRepair::kReplace);
    const bool repairable = c.Refused == Fault::kNone || c.Refused == Fault::kLoneSurrogate ||
                            c.Refused == Fault::kBadUtf8;
    if (!repairable) {
      EXPECT_EQ(lenient.Fault, c.Refused) << c.Name;
      continue;
    }
    EXPECT_EQ(lenient.Fault, Fault::kNone) << c.Name;
    EXPECT_EQ(replaced, c.Replaced) << c.Name;
    if (c.Refused == Fault::kNone) EXPECT_EQ(refused, c.Replaced) << c.Name;
    // The repaired reading is the tree parser's.
    Result<nlohmann::json> tree = ParseJson("\"" + c.Text.substr(0, lenient.Pos));
    ASSERT_TRUE(tree.has_value()) << c.Name << ": " << tree.error().Message();
    EXPECT_EQ(tree->get<std::string>(), replaced) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::base
