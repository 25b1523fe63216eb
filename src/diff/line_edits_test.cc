#include "diff/line_edits.h"

#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "diff/unified_apply_test_util.h"

namespace quillmar::diff {
namespace {

std::string Apply(std::string_view old_text, const std::vector<LineEdit>& edits) {
  std::string out;
  size_t at = 0;
  for (const LineEdit& edit : edits) {
    out += old_text.substr(at, edit.OldBegin - at);
    out += edit.NewText;
    at = edit.OldEnd;
  }
  out += old_text.substr(at);
  return out;
}

TEST(LineEditsTest, EqualEndsNeverCountALineTwice) {
  struct Case {
    const char* Name;
    std::vector<std::string_view> Old;
    std::vector<std::string_view> New;
    size_t Head;
    size_t Tail;
  };
  const Case cases[] = {
      {"both empty", {}, {}, 0, 0},
      {"equal", {"a", "b"}, {"a", "b"}, 2, 0},
      {"middle replaced", {"a", "x", "c"}, {"a", "y", "c"}, 1, 1},
      {"repeated line appended", {"a", "a"}, {"a", "a", "a"}, 2, 0},
      {"repeated line removed", {"a", "a", "a"}, {"a"}, 1, 0},
      {"inserted at the start", {"b"}, {"a", "b"}, 0, 1},
      {"nothing shared", {"a"}, {"b"}, 0, 0},
  };
  for (const Case& c : cases) {
    EqualEnds got = MatchEqualEnds(c.Old, c.New);
    EXPECT_EQ(got.Head, c.Head) << c.Name;
    EXPECT_EQ(got.Tail, c.Tail) << c.Name;
  }
}

TEST(LineEditsTest, SplitsAtLineFeedsOnly) {
  struct Case {
    const char* Text;
    std::vector<std::string_view> Lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\n\n", {"a\n", "\n"}},
      {"a\r\nb", {"a\r\n", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLinesKeepEnds(c.Text), c.Lines) << base::Quote(c.Text);
    EXPECT_EQ(LogicalLineCount(c.Text), c.Lines.size()) << base::Quote(c.Text);
  }
}

// Whatever script the differencing picks, applying it must give the new
// text.
TEST(LineEditsTest, EditsTurnOldIntoNew) {
  std::mt19937 rng(7);
  const char* alphabet[] = {"a\n", "b\n", "c\n", "d\n", "e", "\n"};
  for (int round = 0; round < 300; ++round) {
    auto make = [&] {
      std::string text;
      int lines = static_cast<int>(rng() % 12);
      for (int i = 0; i < lines; ++i) text += alphabet[rng() % 4];
      if (rng() % 3 == 0) text += alphabet[4 + rng() % 2];
      return text;
    };
    std::string old_text = make();
    std::string new_text = make();
    std::vector<LineEdit> edits = ComputeLineEdits(old_text, new_text);
    EXPECT_EQ(Apply(old_text, edits), new_text)
        << base::Quote(old_text) << " -> " << base::Quote(new_text);
    if (old_text == new_text) EXPECT_TRUE(edits.empty());
    // The rendering of those edits, with any context, patches the old text
    // into the new one.
    for (int context : {0, 1, 3}) {
      base::Result<std::string> rendered = RenderUnified(old_text, edits, "a", "b", context);
      ASSERT_TRUE(rendered);
      EXPECT_EQ(testing::ApplyUnified(old_text, *rendered), new_text)
          << "context " << context << "\n"
          << *rendered;
    }
  }
}

TEST(LineEditsTest, RendersStandardHunks) {
  struct Case {
    const char* Name;
    const char* Old;
    const char* New;
    int Context;
    const char* Want;
  };
  const Case cases[] = {
      {"one changed line", "a\nb\n", "a\nc\n", 3, "--- x\n+++ y\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
      {"new file", "", "a\nb\n", 3, "--- x\n+++ y\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"deleted file", "a\n", "", 3, "--- x\n+++ y\n@@ -1 +0,0 @@\n-a\n"},
      {"missing final line end", "a\nb", "a\nc", 3,
       "--- x\n+++ y\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n"
       "\\ No newline at end of file\n"},
      {"line end added", "a", "a\n", 3,
       "--- x\n+++ y\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"insert after a line without context", "a\nb\n", "a\nx\nb\n", 0,
       "--- x\n+++ y\n@@ -1,0 +2 @@\n+x\n"},
      {"far changes make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "X\n2\n3\n4\n5\n6\n7\n8\nY\n",
       1, "--- x\n+++ y\n@@ -1,2 +1,2 @@\n-1\n+X\n 2\n@@ -8,2 +8,2 @@\n 8\n-9\n+Y\n"},
      {"near changes share a hunk", "1\n2\n3\n4\n", "X\n2\n3\nY\n", 1,
       "--- x\n+++ y\n@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n-4\n+Y\n"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got =
        RenderUnified(c.Old, ComputeLineEdits(c.Old, c.New), "x", "y", c.Context);
    ASSERT_TRUE(got) << c.Name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
}

TEST(LineEditsTest, RefusesEditsThatDoNotFitTheOldText) {
  struct Case {
    const char* Name;
    std::vector<LineEdit> Edits;
  };
  const Case cases[] = {
      {"past the end", {{0, 9, "x\n"}}},
      {"inside a line", {{1, 2, "x\n"}}},
      {"overlapping", {{0, 4, "x\n"}, {2, 4, "y\n"}}},
      {"unended replacement before more text", {{0, 2, "x"}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RenderUnified("a\nb\n", c.Edits, "x", "y", 3)) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::diff
