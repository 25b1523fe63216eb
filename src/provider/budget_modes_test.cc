#include "provider/budget_modes.h"

#include <gtest/gtest.h>

namespace quillmar::provider {
namespace {

TEST(ModesTest, TextForms) {
  EXPECT_EQ(String(ContextWindowMode::kShared), "shared");
  EXPECT_EQ(String(ContextWindowMode::kIndependent), "independent");
  EXPECT_EQ(String(static_cast<ContextWindowMode>(7)), "unknown");
  EXPECT_EQ(String(OutputLimitMode::kRequired), "required");
  EXPECT_EQ(String(OutputLimitMode::kUnsupported), "unsupported");
  EXPECT_EQ(String(static_cast<OutputLimitMode>(7)), "omit_when_safe");
}

}  // namespace
}  // namespace quillmar::provider
