#include "tool/subagent_boundary.h"

#include <gtest/gtest.h>

namespace quillmar::tool {
namespace {

TEST(SubagentBoundaryTest, DecisionTalkGetsTheNotice) {
  const std::string notice(kSubagentBoundaryNotice);
  struct Case {
    const char* Name;
    std::string In;
    std::string Want;
  };
  const Case cases[] = {
      {"any letter case", "Done. WAITING FOR APPROVAL before deleting.",
       "Done. WAITING FOR APPROVAL before deleting.\n\n" + notice},
      {"trailing line ends dropped", "Please confirm the plan.\n\n\n",
       "Please confirm the plan.\n\n" + notice},
      {"Chinese phrase", "修改完成，等待用户确认。", "修改完成，等待用户确认。\n\n" + notice},
      {"no phrase", "All tests pass.\n", "All tests pass.\n"},
      {"blank", " \n\t", " \n\t"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    std::string got = GuardSubagentHostDecisionText(c.In);
    EXPECT_EQ(got, c.Want) << c.Name;
    EXPECT_EQ(GuardSubagentHostDecisionText(got), got) << c.Name << " (guarded twice)";
  }
}

}  // namespace
}  // namespace quillmar::tool
