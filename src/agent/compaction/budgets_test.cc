#include "agent/compaction/budgets.h"

#include <gtest/gtest.h>

namespace quillmar::agent::compaction {
namespace {

using provider::ContextWindowMode;

TEST(CompactionBudgetsTest, EveryThresholdFollowsTheEffectiveWindow) {
  struct Case {
    const char* Name;
    BudgetInputs In;
    int64_t Window, Trigger, Ceiling, Tail, SummaryOut;
    std::optional<int64_t> SafePrompt;
  };
  const Case cases[] = {
      {"configured window", {.ContextWindow = 10000}, 10000, 8000, 9744, 1600, 2500, 7244},
      {"smaller learned window",
       {.ContextWindow = 10000, .LearnedWindow = 6000},
       6000,
       4800,
       5744,
       960,
       1500,
       4244},
      {"larger learned window ignored",
       {.ContextWindow = 10000, .LearnedWindow = 12000},
       10000,
       8000,
       9744,
       1600,
       2500,
       7244},
      {"learned window alone", {.LearnedWindow = 6000}, 6000, 4800, 5744, 960, 1500, 4244},
      {"ablated compaction",
       {.ContextWindow = 10000, .CompactRatio = 0.7, .CompactionAblated = true},
       10000,
       5000,
       9744,
       1600,
       2500,
       7244},
      {"configured ratio",
       {.ContextWindow = 10000, .CompactRatio = 0.3},
       10000,
       3000,
       9744,
       1600,
       2500,
       7244},
      {"small window", {.ContextWindow = 1500}, 1500, 1200, 1244, 240, 512, 732},
      {"tiny window", {.ContextWindow = 100}, 100, 80, 1, 16, 512, -668},
      {"one token", {.ContextWindow = 1}, 1, 1, 1, 1, 512, -767},
      {"large window caps the summary",
       {.ContextWindow = 200000},
       200000,
       160000,
       199744,
       32000,
       8192,
       191552},
      {"independent output",
       {.ContextWindow = 10000, .WindowMode = ContextWindowMode::kIndependent},
       10000,
       8000,
       9744,
       1600,
       8192,
       std::nullopt},
      {"unknown window", {}, 0, 0, 0, 1, 8192, std::nullopt},
      {"negative window",
       {.ContextWindow = -5, .LearnedWindow = -1},
       -5,
       0,
       0,
       1,
       8192,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EffectiveWindow(c.In), c.Window);
    EXPECT_EQ(CompactTrigger(c.In), c.Trigger);
    EXPECT_EQ(HardInputCeiling(c.In), c.Ceiling);
    EXPECT_EQ(RecentTailBudget(c.In), c.Tail);
    EXPECT_EQ(SummaryOutputBudget(c.In), c.SummaryOut);
    EXPECT_EQ(SafeSummaryPromptTokenLimit(c.In), c.SafePrompt);
  }
}

TEST(CompactionBudgetsTest, TriggerTruncatesTheDoubleProduct) {
  // Ratios such as 0.29 are not exact in binary: the product can lie just
  // below the decimal answer, and truncation follows the double.
  struct Case {
    int64_t Window;
    double Ratio;
    int64_t Trigger;
  };
  const Case cases[] = {
      {100, 0.85, 85}, {1000, 0.3, 300}, {7, 0.3, 2},
      {3, 0.3, 1},     {10, 0.29, 2},    {128000, 0.85, 108800},
      {100, 0.29, 28}, {100, 0.57, 56},  {10000, 0.57, 5699},
      {1, 0.3, 1},  // at least 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompactTrigger({.ContextWindow = c.Window, .CompactRatio = c.Ratio}), c.Trigger)
        << c.Window << " x " << c.Ratio;
  }
}

}  // namespace
}  // namespace quillmar::agent::compaction
