#include "planmode/policy.h"

#include <gtest/gtest.h>

#include "tool/capabilities.h"

namespace quillmar::planmode {
namespace {

// The refusal texts are what the model reads; they are pinned word for word.
TEST(PolicyTest, RefusesOnlyPlanUnsafeTools) {
  struct Case {
    const char* Name;
    PlanModeRequest Request;
    Decision Want;
  };
  const Case cases[] = {
      {"unclassified writer", {.Name = "write_file", .ReadOnly = false}, {}},
      {"unclassified reader", {.Name = "read_file", .ReadOnly = true}, {}},
      {"plan-safe", {.Name = "update_goal", .Safety = Safety::kPlanSafe}, {}},
      {"complete_step",
       {.Name = " complete_step ", .ReadOnly = true, .Safety = Safety::kPlanUnsafe},
       {true,
        "blocked: complete_step is only available after plan approval. While planning, keep "
        "task state with todo_write and present the plan for user approval."}},
      {"other unsafe tool",
       {.Name = "x", .Safety = Safety::kPlanUnsafe},
       {true,
        "blocked: \"x\" is not available during the planning workflow. Finish or exit Plan "
        "mode before calling it."}},
      {"name quoted with escapes",
       {.Name = "say \"hi\"\\\n", .Safety = Safety::kPlanUnsafe},
       {true,
        "blocked: \"say \\\"hi\\\"\\\\\" is not available during the planning workflow. Finish "
        "or exit Plan mode before calling it."}},
  };
  Policy policy;
  for (const Case& c : cases) {
    Decision got = policy.Decide(c.Request);
    EXPECT_EQ(got, c.Want) << c.Name;
    if (got.Blocked) EXPECT_TRUE(got.Reason.starts_with("blocked: ")) << c.Name;
  }
  EXPECT_EQ(kBlockedSummary, "blocked: tool is unavailable during planning");
}

class PlainTool : public tool::Tool {
 public:
  std::string Description() const override { return ""; }
  base::Result<std::string> Execute(const base::Context&, std::string_view) const override {
    return std::string();
  }
  std::string Name() const override { return "plain"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override { return "{}"; }
};

class ClassifiedTool : public PlainTool, public tool::PlanModeClassifier {
 public:
  explicit ClassifiedTool(bool safe) : safe_(safe) {}
  bool PlanModeSafe() const override { return safe_; }

 private:
  bool safe_;
};

TEST(PolicyTest, RequestsTakeSafetyFromTheTool) {
  EXPECT_EQ(RequestFor(PlainTool(), "plain", "{}").Safety, Safety::kUnclassified);
  EXPECT_EQ(RequestFor(ClassifiedTool(true), "c", "{}").Safety, Safety::kPlanSafe);
  PlanModeRequest unsafe = RequestFor(ClassifiedTool(false), "target", R"({"a":1})");
  EXPECT_EQ(unsafe.Safety, Safety::kPlanUnsafe);
  EXPECT_EQ(unsafe.Name, "target");
  EXPECT_TRUE(unsafe.ReadOnly);
  EXPECT_EQ(unsafe.Args, R"({"a":1})");
}

TEST(PolicyTest, ActiveFlag) {
  EXPECT_FALSE(Active(base::Background()));
  EXPECT_TRUE(Active(WithActive(base::Background(), true)));
  EXPECT_FALSE(Active(WithActive(WithActive(base::Background(), true), false)));
}

}  // namespace
}  // namespace quillmar::planmode
