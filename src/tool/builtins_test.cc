#include "tool/builtins.h"

#include <gtest/gtest.h>

#include "tool/fake_tool_test_util.h"

namespace quillmar::tool {
namespace {

TEST(BuiltinsTest, TableIsSortedAndRefusesDuplicates) {
  auto zeta = testing::Fake("builtins_test_zeta");
  auto alpha = testing::Fake("builtins_test_alpha");
  RegisterBuiltin(zeta);
  RegisterBuiltin(alpha);
  EXPECT_EQ(LookupBuiltin("builtins_test_zeta"), zeta);
  EXPECT_EQ(LookupBuiltin("builtins_test_"), nullptr);
  std::vector<std::string> names;
  for (const ToolPtr& tool : Builtins()) names.push_back(tool->Name());
  EXPECT_TRUE(std::ranges::is_sorted(names));
  EXPECT_NE(std::ranges::find(names, "builtins_test_alpha"), names.end());

  EXPECT_DEATH(RegisterBuiltin(testing::Fake("builtins_test_zeta")),
               "tool: duplicate built-in builtins_test_zeta");
}

}  // namespace
}  // namespace quillmar::tool
