#include "agent/batch/ci_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::agent::batch {
namespace {

std::string NumberedLines(int count, std::string_view prefix) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) out += '\n';
    out += std::string(prefix) + std::to_string(i);
  }
  return out;
}

TEST(CiSummaryTest, DetectsLogs) {
  const std::string many_fails = std::string(8200, 'x') + "FAIL FAIL FAIL";
  struct Case {
    std::string Name;
    std::string Text;
    bool Want;
  } cases[] = {
      {"service line", "start\n##teamcity[testFailed name='a']\nend", true},
      {"service line must fill its line", "x ##teamcity[testFailed name='a']", false},
      {"product name", "Running on TeamCity agent", true},
      {"build failed", "BUILD FAILED in 3s", true},
      {"three FAIL over 8 KiB", many_fails, true},
      {"three FAIL at 8 KiB or less", many_fails.substr(8200 - 8192 + 14), false},
      {"two FAIL over 8 KiB", std::string(9000, 'x') + "FAIL FAIL", false},
      {"plain output", "all 12 tests passed", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeCiLog(c.Text), c.Want) << c.Name;
  }
}

TEST(CiSummaryTest, ShortLogKeepsWholeTextAsHeadAndEndsWithTail) {
  std::string log = NumberedLines(9, "line ") + "\nBUILD FAILED";
  EXPECT_EQ(SummarizeCiOutput(log),
            "CI/log summary (full original retained locally):\n"
            "failures:\n"
            "- BUILD FAILED\n"
            "head:\n" +
                log + "\n...\ntail:");
}

TEST(CiSummaryTest, LongLogListsExitCodeFirstTwelveFailuresHeadAndTail) {
  std::string log = "  make: exit status 2  \nexit code 7\n" + NumberedLines(20, "FAIL test_") +
                    "\n\nBUILD FAILED";
  std::string summary = SummarizeCiOutput(log);
  std::string want =
      "CI/log summary (full original retained locally):\n"
      "exit_code: 2\n"
      "failures:\n"
      "- make: exit status 2\n"
      "- exit code 7\n";
  for (int i = 1; i <= 10; ++i) want += "- FAIL test_" + std::to_string(i) + "\n";
  want += "head:\n  make: exit status 2  \nexit code 7\n";
  for (int i = 1; i <= 6; ++i) want += "FAIL test_" + std::to_string(i) + "\n";
  want += "...\ntail:\n";
  for (int i = 15; i <= 20; ++i) want += "FAIL test_" + std::to_string(i) + "\n";
  want += "\nBUILD FAILED";
  EXPECT_EQ(summary, want);
}

TEST(CiSummaryTest, OtherTextPassesUnchanged) {
  EXPECT_EQ(SummarizeCiOutput("ok\nFAIL once\n"), "ok\nFAIL once\n");
}

TEST(CiSummaryTest, HeadTailSplitsAtLineCount) {
  auto [head, tail] = CiHeadTail("a\nb\nc\nd\ne", 2, 2);
  EXPECT_EQ(head, "a\nb");
  EXPECT_EQ(tail, "d\ne");
  auto [whole, none] = CiHeadTail("a\nb\nc\nd", 2, 2);
  EXPECT_EQ(whole, "a\nb\nc\nd");
  EXPECT_EQ(none, "");
}

TEST(CiSummaryTest, ShellLikeTools) {
  for (std::string_view name : {"bash", "shell", "bash_output", "remote_bash"}) {
    EXPECT_TRUE(IsShellLikeTool(name)) << name;
  }
  for (std::string_view name : {"read_file", "grep", "shell_history", "web_fetch", ""}) {
    EXPECT_FALSE(IsShellLikeTool(name)) << name;
  }
}

}  // namespace
}  // namespace quillmar::agent::batch
