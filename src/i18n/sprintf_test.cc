#include "i18n/sprintf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/messages.h"

namespace quillmar::i18n {
namespace {

TEST(SprintfTest, FillsGoStyleVerbs) {
  const std::vector<std::string> list = {"a", "b c"};
  struct Case {
    std::string Got;
    std::string Want;
  };
  const Case cases[] = {
      {Sprintf("Welcome to %s", "quillmar"), "Welcome to quillmar"},
      {Sprintf("%s retrying (%d/%d)…", "⠋", 2, 5u), "⠋ retrying (2/5)…"},
      {Sprintf("unknown command %q", "a\"b\n"), "unknown command \"a\\\"b\\n\""},
      {Sprintf("failed: %v", base::New("disk full")), "failed: disk full"},
      {Sprintf("%v %v %v %v", 3, -4LL, true, 1.5), "3 -4 true 1.5"},
      {Sprintf("%v", list), "[a b c]"},
      {Sprintf("100%% of %d", 7), "100% of 7"},
      {Sprintf("[%5s|%-4d|%3s]", "ab", 7, "中文"), "[   ab|7   | 中文]"},
      {Sprintf("no verbs"), "no verbs"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(SprintfTest, MistakesShowInTheText) {
  struct Case {
    std::string Got;
    std::string Want;
  };
  const Case cases[] = {
      {Sprintf("%s and %d", "one"), "one and %!d(MISSING)"},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%q", 5), "%!q(int=5)"},
      {Sprintf("%x", 5), "%!x(int=5)"},
      {Sprintf("%s", "a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
      {Sprintf("trailing %", 1), "trailing %!(NOVERB)%!(EXTRA int=1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(SprintfTest, FillsTableTextsInEveryLanguage) {
  EXPECT_EQ(Sprintf(TableFor(kEnglish)->ChatStatusRetryingFmt, "*", 1, 3),
            "* retrying (1/3)… (Esc cancels)");
  EXPECT_EQ(Sprintf(TableFor(kSimplifiedChinese)->RemoteReconnectingFmt, "box", 2),
            "正在重连 box（第 2 次）…");
  EXPECT_EQ(Sprintf(TableFor(kEnglish)->ToolApprovalPromptFmt, "bash", " ls", "detail", ""),
            "Permission required\n\nWill call tool bash ls.\ndetail\n");
}

}  // namespace
}  // namespace quillmar::i18n
