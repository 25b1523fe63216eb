#include "textutil/graphemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::textutil {
namespace {

// Texts given as their known clusters, so the expectations do not come from
// the segmentation under test.
struct Clustered {
  const char* Name;
  std::vector<std::string> Clusters;

  std::string Text() const { return Prefix(Clusters.size()); }
  std::string Prefix(size_t n) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += Clusters[i];
    return out;
  }
};

const std::vector<Clustered>& Corpus() {
  static const std::vector<Clustered> kCorpus = {
      {"ascii", {"a", "b", "c", "d", "e", "f"}},
      {"combining marks", {"e\u0301", "x", "a\u0308\u0323", "o\u0302", "!"}},
      {"emoji with skin tones", {"👍🏽", " ", "👋🏿", "👍"}},
      {"family and profession sequences",
       {"👨‍👩‍👧‍👦", "👩🏽‍💻", "x", "🏳️‍🌈"}},
      {"flags", {"🇨🇳", "🇯🇵", "🇩🇪", "🇺"}},
      {"cjk", {"漢", "字", "テ", "ス", "ト", "。"}},
      {"hangul jamo", {"\u1112\u1161\u11AB", "\u1100\u1173\u11AF", "한"}},
      {"keycap and variation", {"1️⃣", "#️⃣", "☺️"}},
      {"devanagari", {"न", "म", "स्", "ते"}},
      {"line breaks", {"a", "\r\n", "b", "\n", "\n"}},
      {"mixed", {"Ｈ", "é", "🇫🇷", "👩‍👩‍👧", "字", "x\u0301"}},
  };
  return kCorpus;
}

TEST(GraphemesTest, CountsKnownClusters) {
  for (const Clustered& c : Corpus()) {
    EXPECT_EQ(CountGraphemes(c.Text()), static_cast<long>(c.Clusters.size())) << c.Name;
  }
  EXPECT_EQ(CountGraphemes(""), 0);
  EXPECT_EQ(CountGraphemes("a\xFF\xFE"
                           "b"),
            4)
      << "each invalid byte stands alone";
}

// For every budget and maximum, results are whole-cluster prefixes.
TEST(GraphemesTest, NeverSplitsACluster) {
  for (const Clustered& c : Corpus()) {
    SCOPED_TRACE(c.Name);
    const std::string text = c.Text();
    for (long budget = 1; budget <= static_cast<long>(text.size()) + 1; ++budget) {
      size_t want = 1;  // the first cluster always goes in
      while (want < c.Clusters.size() && c.Prefix(want + 1).size() <= static_cast<size_t>(budget)) {
        ++want;
      }
      EXPECT_EQ(FitGraphemeBytes(text, budget), c.Prefix(want)) << "budget " << budget;
    }
    const long n = static_cast<long>(c.Clusters.size());
    for (long max = 1; max <= n + 1; ++max) {
      std::string clipped = ClipGraphemes(text, max, "…");
      std::string want_clip = max >= n ? text : max == 1 ? c.Prefix(1) : c.Prefix(max - 1) + "…";
      EXPECT_EQ(clipped, want_clip) << "clip " << max;
      std::string truncated = TruncateGraphemes(text, max, "...");
      std::string want_truncated = max >= n ? text : c.Prefix(max) + "...";
      EXPECT_EQ(truncated, want_truncated) << "truncate " << max;
    }
  }
}

TEST(GraphemesTest, FitGraphemeBytes) {
  struct Case {
    const char* Name;
    std::string Text;
    long Budget;
    std::string Want;
  } cases[] = {
      {"budget 2 stops before é", "héllo", 2, "h"},
      {"budget 3 takes é whole", "héllo", 3, "hé"},
      {"budget 0", "héllo", 0, ""},
      {"negative budget", "héllo", -5, ""},
      {"empty text", "", 10, ""},
      {"first cluster longer than budget", "👨‍👩‍👧‍👦 family", 10,
       "👨‍👩‍👧‍👦"},
      {"combining accent kept with its letter", "e\u0301tude", 1, "e\u0301"},
      {"cjk", "漢字", 5, "漢"},
      {"whole text fits", "abc", 3, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(FitGraphemeBytes(c.Text, c.Budget), c.Want) << c.Name;
  ASSERT_EQ(std::string("👨‍👩‍👧‍👦").size(), 25u);
}

TEST(GraphemesTest, ClipAndTruncate) {
  struct Case {
    const char* Name;
    std::string Got;
    std::string Want;
  } cases[] = {
      {"clip to 4 with marker", ClipGraphemes("abcdef", 4, "…"), "abc…"},
      {"clip to 1 drops marker", ClipGraphemes("abcdef", 1, "…"), "a"},
      {"clip 0 is clip 1", ClipGraphemes("abcdef", 0, "…"), "a"},
      {"clip fits", ClipGraphemes("abc", 3, "…"), "abc"},
      {"marker as long as max", ClipGraphemes("abcdef", 3, "[…]"), "a"},
      {"multi-cluster marker", ClipGraphemes("abcdefgh", 5, "..."), "ab..."},
      {"clip combining", ClipGraphemes("e\u0301e\u0301e\u0301", 2, "…"), "e\u0301…"},
      {"truncate with suffix", TruncateGraphemes("abcdef", 4, "..."), "abcd..."},
      {"truncate fits", TruncateGraphemes("abc", 3, "..."), "abc"},
      {"truncate to 0", TruncateGraphemes("abc", 0, "..."), "..."},
      {"truncate negative", TruncateGraphemes("abc", -2, "~"), "~"},
      {"truncate empty", TruncateGraphemes("", 0, "..."), ""},
      {"truncate combining", TruncateGraphemes("e\u0301e\u0301", 1, ""), "e\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.Name;
}

}  // namespace
}  // namespace quillmar::textutil
