#include "diff/change.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::diff {
namespace {

std::string NumberedLines(int first, int count, std::string_view tag) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(tag) + std::to_string(first + i) + "\n";
  return text;
}

TEST(ChangeTest, CountsAndRendersSmallChanges) {
  struct Case {
    const char* Name;
    std::string Old;
    std::string New;
    const char* Kind;
    int64_t Added;
    int64_t Removed;
    int64_t Hunks;
    std::string Diff;
  };
  const Case cases[] = {
      {"one line replaced", "a\nb\n", "a\nc\n", "modify", 1, 1, 1,
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
      {"new file", "", "x\ny\nz", "create", 3, 0, 1,
       "--- a/f.txt\n+++ b/f.txt\n@@ -0,0 +1,3 @@\n+x\n+y\n+z\n\\ No newline at end of file\n"},
      {"identical texts", "same\n", "same\n", "modify", 0, 0, 0, ""},
      {"carriage returns stay in their lines", "a\r\nb\r\n", "a\r\nB\r\n", "modify", 1, 1, 1,
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+B\r\n"},
  };
  for (const Case& c : cases) {
    Change got = Build("f.txt", c.Old, c.New, c.Kind);
    EXPECT_EQ(got.Path, "f.txt") << c.Name;
    EXPECT_EQ(got.Kind, c.Kind) << c.Name;
    EXPECT_EQ(got.OldText, c.Old) << c.Name;
    EXPECT_EQ(got.NewText, c.New) << c.Name;
    EXPECT_EQ(got.Added, c.Added) << c.Name;
    EXPECT_EQ(got.Removed, c.Removed) << c.Name;
    EXPECT_EQ(got.Hunks, c.Hunks) << c.Name;
    EXPECT_EQ(got.Diff, c.Diff) << c.Name;
    EXPECT_FALSE(got.Binary) << c.Name;
    EXPECT_EQ(got.Mode, "") << c.Name;
  }
}

TEST(ChangeTest, ZeroByteMarksBinaryWithoutDiff) {
  Change got = Build("b.bin", "abc\n", std::string("a\0c\n", 4), "modify");
  EXPECT_TRUE(got.Binary);
  EXPECT_EQ(got.Diff, "");
  EXPECT_EQ(got.Added, 0);
  EXPECT_EQ(got.Removed, 0);
}

TEST(ChangeTest, LargeChangesAreCountedNotRendered) {
  struct Case {
    const char* Name;
    std::string Old;
    std::string New;
    std::string Diff;  // empty: rendered
    int64_t Added;
    int64_t Removed;
  };
  std::string common_head = NumberedLines(0, 50, "keep");
  std::string block = NumberedLines(0, 1500, "block");
  std::string rest = NumberedLines(0, 1500, "rest");
  const Case cases[] = {
      {"1000 + 1000 changed lines render",
       common_head + NumberedLines(0, 1000, "old") + common_head,
       common_head + NumberedLines(0, 1000, "new") + common_head, "", 1000, 1000},
      {"1001 + 1000 changed lines are too large", NumberedLines(0, 1001, "old"),
       NumberedLines(0, 1000, "new"),
       "(diff omitted: change too large to render \u2014 +1000 / -1001 lines)", 1000, 1001},
      {"a moved block counts as nothing", block + rest, rest + block,
       "(diff omitted: change too large to render \u2014 +0 / -0 lines)", 0, 0},
  };
  for (const Case& c : cases) {
    Change got = Build("big.txt", c.Old, c.New, "modify");
    if (c.Diff.empty()) {
      EXPECT_TRUE(got.Diff.starts_with("--- a/big.txt\n+++ b/big.txt\n@@ ")) << c.Name;
      EXPECT_GE(got.Hunks, 1) << c.Name;
    } else {
      EXPECT_EQ(got.Diff, c.Diff) << c.Name;
      EXPECT_EQ(got.Hunks, 0) << c.Name;
    }
    EXPECT_EQ(got.Added, c.Added) << c.Name;
    EXPECT_EQ(got.Removed, c.Removed) << c.Name;
  }
}

TEST(ChangeTest, OptionsChooseLabelsContextAndMode) {
  struct Case {
    const char* Name;
    BuildOptions Options;
    std::string Mode;
    std::string Diff;
  };
  const std::string old_text = "1\n2\n3\n4\n5\n";
  const std::string new_text = "1\n2\nX\n4\n5\n";
  const Case cases[] = {
      {"preview labels",
       {.Mode = "preview"},
       "preview",
       "--- before/p\n+++ after/p\n@@ -1,5 +1,5 @@\n 1\n 2\n-3\n+X\n 4\n 5\n"},
      {"explicit labels and one line of context",
       {.Context = 1, .OldLabel = "old", .NewLabel = "new"},
       "",
       "--- old\n+++ new\n@@ -2,3 +2,3 @@\n 2\n-3\n+X\n 4\n"},
      {"explicit patch mode is not recorded",
       {.Context = 0, .Mode = "patch"},
       "",
       "--- a/p\n+++ b/p\n@@ -3 +3 @@\n-3\n+X\n"},
  };
  for (const Case& c : cases) {
    Change got = BuildWithOptions("p", old_text, new_text, "modify", c.Options);
    EXPECT_EQ(got.Mode, c.Mode) << c.Name;
    EXPECT_EQ(got.Diff, c.Diff) << c.Name;
  }
}

TEST(ChangeTest, EncodesOptionalKeysOnlyWhenSet) {
  Change plain = Build("f", "a\n", "a\n", "modify");
  base::Result<std::string> json = EncodeChange(plain);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"path":"f","kind":"modify","old_text":"a\n","new_text":"a\n","added":0,)"
                   R"("removed":0,"diff":"","binary":false})");

  Change preview = BuildWithOptions("f", "a\n", "b\n", "modify", BuildOptions{.Mode = "preview"});
  json = EncodeChange(preview);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->ends_with(R"("binary":false,"mode":"preview","hunks":1})")) << *json;
}

}  // namespace
}  // namespace quillmar::diff
