#include "agent/turn/turn_runtime.h"

#include <gtest/gtest.h>

namespace quillmar::agent::turn {
namespace {

TEST(TurnLoopStateTest, SchemaErrorsAreCountedPerToolAndGroupedByCapability) {
  TurnLoopState state;
  EXPECT_EQ(state.IncrementSchemaError("mcp__a__x", "mcp:a"), std::make_pair(int64_t{1}, false));
  state.MarkSchemaInspectAttached("mcp__a__x");
  EXPECT_EQ(state.IncrementSchemaError("mcp__a__x", "mcp:a"), std::make_pair(int64_t{2}, true));
  EXPECT_EQ(state.IncrementSchemaError("grep", ""), std::make_pair(int64_t{1}, false));

  state.ClearSchemaErrorsForCapability("mcp:a");
  EXPECT_EQ(state.IncrementSchemaError("mcp__a__x", ""), std::make_pair(int64_t{1}, false));
  EXPECT_EQ(state.IncrementSchemaError("grep", ""), std::make_pair(int64_t{2}, false));
}

TEST(TurnLoopStateTest, ClearingTheLastToolOfACapabilityDropsTheCapability) {
  TurnLoopState state;
  (void)state.IncrementSchemaError("one", "cap");
  (void)state.IncrementSchemaError("two", "other");
  state.ClearSchemaErrors([](std::string_view tool) { return tool == "one"; });
  // "cap" is gone: re-adding "one" under it and clearing the capability
  // removes only that new record.
  (void)state.IncrementSchemaError("one", "");
  state.ClearSchemaErrorsForCapability("cap");
  EXPECT_EQ(state.IncrementSchemaError("one", ""), std::make_pair(int64_t{2}, false));
  EXPECT_EQ(state.IncrementSchemaError("two", ""), std::make_pair(int64_t{2}, false));
}

TEST(TurnLoopStateTest, FirstCallKeepsAFingerprint) {
  TurnLoopState state;
  EXPECT_EQ(state.RememberFingerprint("f", "a"), std::make_pair(std::string(), false));
  EXPECT_EQ(state.RememberFingerprint("f", "b"), std::make_pair(std::string("a"), true));
  EXPECT_EQ(state.RememberFingerprint("f", "c"), std::make_pair(std::string("a"), true));
}

TEST(TurnLoopStateTest, DecisionsComeBackInByteOrder) {
  TurnLoopState state;
  for (const char* id : {"d2", "d10", "d1"}) {
    state.RememberDecisionAmbiguity({.Id = id, .Question = "q", .Answer = id});
  }
  state.RememberDecisionAmbiguity({.Id = "d2", .Answer = "replaced"});
  std::vector<std::string> ids;
  for (const AcceptedDecision& d : state.SnapshotDecisions()) ids.push_back(d.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d10", "d2"}));
  ASSERT_TRUE(state.Decision("d2"));
  EXPECT_EQ(state.Decision("d2")->Answer, "replaced");
  EXPECT_FALSE(state.Decision("d3"));
}

TEST(TurnLoopStateTest, RepeatedErrorCategories) {
  struct Step {
    std::map<std::string, int64_t> Categories;
    bool Want;
  };
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"same category twice", {{{{"timeout", 1}}, false}, {{{"timeout", 1}}, true}}},
      {"twice in one observation", {{{{"auth", 2}}, true}}},
      {"an empty observation forgets", {{{{"x", 1}}, false}, {{}, false}, {{{"x", 1}}, false}}},
      {"a different category", {{{{"a", 1}}, false}, {{{"b", 1}}, false}}},
  };
  for (const auto& [name, steps] : cases) {
    TurnLoopState state;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(state.AdvanceErrorCategories(steps[i].Categories), steps[i].Want)
          << name << " step " << i;
    }
  }
}

TEST(TurnLoopStateTest, SoftBudgetNudgeIsSetOnce) {
  TurnLoopState state;
  EXPECT_TRUE(state.MarkSoftBudgetNudged(4));
  EXPECT_FALSE(state.MarkSoftBudgetNudged(6));
  EXPECT_EQ(state.SoftBudgetNudgedAt(), 4);
}

TEST(TurnLoopStateTest, DispatchClassesAreReplacedWhole) {
  TurnLoopState state;
  state.SetDispatchClasses({{"c1", {.Known = true, .ReadOnly = true}}});
  state.SetDispatchClasses({{"c2", {.Known = true}}});
  EXPECT_FALSE(state.DispatchClass("c1"));
  ASSERT_TRUE(state.DispatchClass("c2"));
  EXPECT_TRUE(state.DispatchClass("c2")->Known);
}

}  // namespace
}  // namespace quillmar::agent::turn
