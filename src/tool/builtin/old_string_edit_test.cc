#include "tool/builtin/old_string_edit.h"

#include <gtest/gtest.h>

namespace quillmar::tool::builtin {
namespace {

TEST(ApplyOldStringEdit, MatchesExactlyThenFuzzily) {
  struct Case {
    std::string Name, Content, Old, New;
    bool ReplaceAll;
    std::string Want;
    int Replaced, Matches;
    bool Fuzzy;
  };
  const std::vector<Case> cases = {
      {"exact", "a b c", "b", "x", false, "a x c", 1, 1, false},
      {"LF old in CRLF file", "one\r\ntwo\r\nthree\r\n", "one\ntwo\n", "1\n2\n", false,
       "1\r\n2\r\nthree\r\n", 1, 1, false},
      {"one-line old in CRLF file keeps new as written", "one\r\ntwo\r\n", "two", "2\n3", false,
       "one\r\n2\n3\r\n", 1, 1, false},
      {"trailing blanks in old", "x = 1\ny = 2\n", "x = 1   \ny = 2", "z", false, "z\n", 1, 1,
       true},
      {"tabs in old where file has spaces", "    f()\nnext\n", "\tf()\n", "g()\n", false,
       "g()\nnext\n", 1, 1, true},
      {"numbered read_file lines", "alpha\nbeta\ngamma\n", "  2→beta\n  3→gamma", "B", false,
       "alpha\nB\n", 1, 1, true},
      {"one unnumbered line turns number stripping off", "alpha\nbeta\ngamma\n", "2→beta\ngamma x",
       "B", false, "alpha\nbeta\ngamma\n", 0, 0, false},
      {"fuzzy without final LF keeps the line ending", "a \r\nb\r\n", "a  ", "z", false,
       "z\r\nb\r\n", 1, 1, true},
      {"two exact without replace_all change nothing", "k k", "k", "v", false, "k k", 0, 2, false},
      {"replace_all replaces both", "k k", "k", "v", true, "v v", 2, 2, false},
      {"occurrences never overlap", "aaa", "aa", "b", true, "ba", 1, 1, false},
      {"nothing found", "abc", "zzz", "y", false, "abc", 0, 0, false},
      {"fuzzy replace_all", "x  \ny\nx \n", "x   ", "q", true, "q\ny\nq\n", 2, 2, true},
  };
  for (const auto& c : cases) {
    auto got = ApplyOldStringEdit(c.Content, c.Old, c.New, c.ReplaceAll);
    EXPECT_EQ(got.Text, c.Want) << c.Name;
    EXPECT_EQ(got.Replaced, c.Replaced) << c.Name;
    EXPECT_EQ(got.Matches, c.Matches) << c.Name;
    EXPECT_EQ(got.Fuzzy, c.Fuzzy) << c.Name;
  }
}

TEST(ApplyOldStringEdit, ReceiptShowsWhatWasReallyReplaced) {
  auto exact = ApplyOldStringEdit("one\r\ntwo\r\n", "one\n", "1\n", false);
  EXPECT_EQ(exact.Receipt, (EditReplacementReceipt{"one\r\n", "1\r\n", 1, false}));
  auto fuzzy = ApplyOldStringEdit("  a  \nb\n", "  a\n", "c\n", false);
  EXPECT_EQ(fuzzy.Receipt, (EditReplacementReceipt{"  a  \n", "c\n", 1, true}));
  std::string big(2000, 'x');
  auto clipped = ApplyOldStringEdit(big + "  \n", big + "\n", "y\n", false);
  EXPECT_TRUE(clipped.Fuzzy);
  EXPECT_LE(clipped.Receipt.Matched.size(), 896u);
  EXPECT_NE(clipped.Receipt.Matched.find("[replacement span truncated]"), std::string::npos);
}

TEST(OldStringErrors, PointTheModelAtTheRightPlace) {
  struct Case {
    std::string Old, Content, Want;
  };
  const std::vector<Case> cases = {
      {"func Foo() {\n", "package a\n\tfunc Fob() {}\n",
       "old_string not found in f.go (nearest line 2: \"\\tfunc Fob() {}\"). Re-read the current "
       "file before retrying; if several related edits target the same area, combine the final "
       "replacements in one multi_edit call."},
      {"ab", "abc\n",
       "old_string not found in f.go. Re-read the current file before retrying; if several "
       "related edits target the same area, combine the final replacements in one multi_edit "
       "call."},
      {"a\r\nb\n", "a\r\nb\r\n",
       "old_string not found in f.go. The target file uses CRLF line endings; edit_file/"
       "multi_edit normally normalize LF-only old_string for CRLF files, so this is likely stale "
       "context. Re-read the current file before retrying."},
      {"qqq", "xyz\r\n",
       "old_string not found in f.go. The target file uses CRLF line endings, but "
       "edit_file/multi_edit already tolerate LF-only old_string for CRLF files; check for "
       "stale, incomplete, or non-unique context before retrying."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OldStringNotFoundError("f.go", c.Old, c.Content).Message(), c.Want) << c.Old;
  }
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "x = key\n";
  EXPECT_EQ(OldStringNotUniqueError("f.go", "\n key\n", seven, 7, false).Message(),
            "old_string is not unique in f.go (7 matches); matching lines include 1, 2, 3, 4, 5, "
            "...; add nearby unique code, not just repeated separator lines");
  EXPECT_EQ(OldStringNotUniqueError("f.go", "zz", "zz\nzz\n", 2, true).Message(),
            "old_string is not unique in f.go (2 matches); matching lines include 1, 2; add "
            "nearby unique code, not just repeated separator lines, or set replace_all if every "
            "match should change");
}

}  // namespace
}  // namespace quillmar::tool::builtin
