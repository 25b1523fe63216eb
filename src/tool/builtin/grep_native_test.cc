#include "tool/builtin/grep_native.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::tool::builtin {
namespace {

using std::string_literals::operator""s;

ResolvedPath Plain(const std::string& path) { return {path, path, path, path, false}; }

std::vector<std::string> Grep(const std::string& pattern, const std::string& path,
                              const base::Context& ctx = base::Background()) {
  re2::RE2 re(pattern);
  return RunNativeGrep(ctx, re, Plain(path), ReadRules{}).Lines;
}

TEST(GrepNativeTest, WalksInOrderAndPassesOverIgnoredHiddenAndBinary) {
  testing::TempDir tmp;
  std::string r = tmp.Join("repo");
  std::filesystem::create_directories(r + "/.git");
  tmp.WriteFile("repo/.gitignore", "*.log\n");
  tmp.WriteFile("repo/b.txt", "needle b\n");
  tmp.WriteFile("repo/a.txt", "x\nneedle a\r\nneedle again");
  tmp.WriteFile("repo/sub/c.txt", "needle c\n");
  tmp.WriteFile("repo/sub/.gitignore", "skip.txt\n");
  tmp.WriteFile("repo/sub/skip.txt", "needle skipped\n");
  tmp.WriteFile("repo/x.log", "needle log\n");
  tmp.WriteFile("repo/.env", "needle hidden\n");
  tmp.WriteFile("repo/node_modules/m.js", "needle module\n");
  tmp.WriteFile("repo/bin.dat", "needle\0binary\n"s);
  // A NUL byte in the head marks a binary file; one met later ends the file.
  std::string late = "needle before\n";
  while (late.size() < 9000) late += "filler\n";
  tmp.WriteFile("repo/late_nul.txt", late + "after\0\nneedle after\n"s);
  tmp.WriteFile("repo/bom8.txt", "\xEF\xBB\xBFneedle at start\n");
  tmp.WriteFile("repo/utf16.txt",
                "\xFF\xFE"
                "o\0k\0\n\0n\0e\0e\0d\0l\0e\0 \0"
                "1\0\n\0"s);
  EXPECT_EQ(Grep("needle", r), (std::vector<std::string>{
                                   r + "/a.txt:2:needle a",
                                   r + "/a.txt:3:needle again",
                                   r + "/b.txt:1:needle b",
                                   r + "/bom8.txt:1:needle at start",
                                   r + "/late_nul.txt:1:needle before",
                                   r + "/sub/c.txt:1:needle c",
                                   r + "/utf16.txt:2:needle 1",
                               }));
  EXPECT_EQ(Grep("^needle at", r + "/bom8.txt").size(), 1u);
  // Named as the search path itself, a hidden file is searched.
  EXPECT_EQ(Grep("needle", r + "/.env"), std::vector<std::string>{r + "/.env:1:needle hidden"});
}

TEST(GrepNativeTest, AUtf8HeadCutInsideACharacterIsStillUtf8) {
  testing::TempDir tmp;
  // "é" (C3 A9) straddles the end of the 8,192-byte head.
  std::string text(8191, 'a');
  text += "\xC3\xA9\nneedle \xC3\xA9\n";
  tmp.WriteFile("cut.txt", text);
  EXPECT_EQ(Grep("needle", tmp.Join("cut.txt")),
            std::vector<std::string>{tmp.Join("cut.txt") + ":2:needle \xC3\xA9"});
}

TEST(GrepNativeTest, StopsAtTheMatchLimitAcrossFiles) {
  testing::TempDir tmp;
  std::string lines;
  for (int i = 0; i < 150; ++i) lines += "hit\n";
  tmp.WriteFile("d/a.txt", lines);
  tmp.WriteFile("d/b.txt", lines);
  re2::RE2 re("hit");
  GrepMatches m = RunNativeGrep(base::Background(), re, Plain(tmp.Join("d")), ReadRules{});
  ASSERT_EQ(m.Lines.size(), kGrepMaxMatches);
  EXPECT_TRUE(m.Truncated);
  EXPECT_EQ(m.Lines.back(), tmp.Join("d/b.txt") + ":50:hit");
}

TEST(GrepNativeTest, ForbiddenFilesAreNotRead) {
  testing::TempDir tmp;
  tmp.WriteFile("d/open.txt", "needle\n");
  tmp.WriteFile("d/secret/s.txt", "needle\n");
  tmp.WriteFile("d/.hidden/h.txt", "needle\n");
  ReadRules rules;
  rules.ForbidRoots = {std::filesystem::canonical(tmp.Join("d/secret")).string()};
  re2::RE2 re("needle");
  EXPECT_EQ(RunNativeGrep(base::Background(), re, Plain(tmp.Join("d")), rules).Lines,
            std::vector<std::string>{tmp.Join("d/open.txt") + ":1:needle"});
  EXPECT_TRUE(RunNativeGrep(base::Background(), re, Plain(tmp.Join("d/secret/s.txt")), rules)
                  .Lines.empty());
}

TEST(GrepNativeTest, AFifoInTheTreeIsPassedOver) {
  testing::TempDir tmp;
  tmp.WriteFile("d/a.txt", "needle\n");
  ASSERT_EQ(::mkfifo(tmp.Join("d/pipe").c_str(), 0600), 0);
  tmp.WriteFile("d/z.txt", "needle\n");
  // Without a writer, reading the FIFO would block forever.
  EXPECT_EQ(Grep("needle", tmp.Join("d")),
            (std::vector<std::string>{tmp.Join("d/a.txt") + ":1:needle",
                                      tmp.Join("d/z.txt") + ":1:needle"}));
  EXPECT_TRUE(Grep("needle", tmp.Join("d/pipe")).empty());
}

TEST(GrepNativeTest, AnEndedContextStopsInsideOneFile) {
  testing::TempDir tmp;
  std::string text;
  while (text.size() < 512 * 1024) text += "filler line\n";
  text += "needle\n";
  std::string file = tmp.WriteFile("big.txt", text);
  ASSERT_EQ(Grep("needle", file).size(), 1u);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(Grep("needle", file, ctx).empty());
}

TEST(GrepNativeTest, ALineOverTheLimitIsReported) {
  testing::TempDir tmp;
  std::string text = "needle one\n" + std::string(kGrepMaxLine + 1, 'a') + "\nneedle two\n";
  std::string file = tmp.WriteFile("long.txt", text);
  re2::RE2 re("needle");
  GrepMatches m = RunNativeGrep(base::Background(), re, Plain(file), ReadRules{});
  EXPECT_EQ(m.Lines, std::vector<std::string>{file + ":1:needle one"});
  ASSERT_EQ(m.Overlong.size(), 1u);
  EXPECT_EQ(FormatGrep(m, false, std::chrono::seconds(30)),
            file + ":1:needle one\n... (" + file +
                ":2: line longer than 1 MiB; the rest of this file was not searched)");
  // Exactly at the limit the line is still searched.
  std::string at_limit = tmp.WriteFile("edge.txt", std::string(kGrepMaxLine - 6, 'b') + "needle\n");
  EXPECT_EQ(Grep("needle", at_limit).size(), 1u);
}

TEST(GrepNativeTest, WholeRunsWithoutAMatchAreSkippedOnlyWhenThatIsSound) {
  testing::TempDir tmp;
  struct Case {
    std::string Pattern, Text;
    std::vector<int> Lines;
  };
  const std::vector<Case> cases = {
      {"foo$", "x\r\nfoo\r\ny\r\n", {2}}, {"^foo", "afoo\nfoo\n", {2}},
      {"\\Afoo", "x\nfoo\n", {2}},        {"bar\\z", "bar\nx\n", {1}},
      {"(?-m:^)foo", "x\nfoo\n", {2}},    {"a\\sb", "a\nb\n", {}},
      {"a[^x]b", "a\nb\na b\n", {3}},     {"\\bword\\b", "sword\nword\n", {2}},
      {"(?i)MiXeD", "x\nmixed\n", {2}},
  };
  for (const auto& c : cases) {
    std::string file = tmp.WriteFile("case.txt", c.Text);
    std::vector<std::string> want;
    for (int n : c.Lines) {
      std::string_view rest = c.Text;
      for (int i = 1; i < n; ++i) rest.remove_prefix(rest.find('\n') + 1);
      std::string line(rest.substr(0, rest.find('\n')));
      if (line.ends_with('\r')) line.pop_back();
      want.push_back(file + ":" + std::to_string(n) + ":" + line);
    }
    EXPECT_EQ(Grep(c.Pattern, file), want) << c.Pattern;
  }
}

TEST(GrepNativeTest, ServedTextIsSearchedLikeAFile) {
  re2::RE2 re("(?i)NEEDLE");
  auto found = GrepText(base::Background(), re, "a\r\nneedle\r\nb", "shown.txt");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Lines, std::vector<std::string>{"shown.txt:2:needle"});
  auto binary = GrepText(base::Background(), re, "needle\n\0\n"s, "x");
  ASSERT_TRUE(binary.has_value());
  EXPECT_TRUE(binary->Lines.empty());
  EXPECT_FALSE(GrepText(base::Background(), re, std::string(kGrepMaxLine + 1, 'a'), "x"));
}

TEST(GrepNativeTest, FormatsNotes) {
  GrepMatches none;
  GrepMatches two{{"a:1:x", "b:2:y"}, false, {}};
  GrepMatches full{{"a:1:x"}, true, {}};
  struct Case {
    const GrepMatches* M;
    bool TimedOut;
    int Seconds;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {&none, false, 30, "(no matches)"},
      {&none, true, 30,
       "(no matches; timed out after 30s — narrow the path/pattern or raise timeout_seconds)"},
      {&two, false, 30, "a:1:x\nb:2:y"},
      {&two, true, 90,
       "a:1:x\nb:2:y\n... (timed out after 1m30s; results incomplete — narrow the path/pattern "
       "or raise timeout_seconds)"},
      {&full, true, 300, "a:1:x\n... (truncated at 200 matches)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatGrep(*c.M, c.TimedOut, std::chrono::seconds(c.Seconds)), c.Want);
  }
}

}  // namespace
}  // namespace quillmar::tool::builtin
