#include "provider/budget_modes.h"

#include <gtest/gtest.h>

namespace quillmar::provider {
namespace {

TEST(ModesTest, TextForms) {
  EXPECT_EQ(String(ContextWindowMode::Shared), "shared");
  EXPECT_EQ(String(ContextWindowMode::Independent), "independent");
  EXPECT_EQ(String(static_cast<ContextWindowMode>(7)), "unknown");
  EXPECT_EQ(String(OutputLimitMode::Required), "required");
  EXPECT_EQ(String(OutputLimitMode::Unsupported), "unsupported");
  EXPECT_EQ(String(static_cast<OutputLimitMode>(7)), "omit_when_safe");
}

}  // namespace
}  // namespace quillmar::provider
