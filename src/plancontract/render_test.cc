// Comparison of plan revisions, and the Markdown texts of plans and diffs:
// goldens pin every line, indent and separator the user reads.
#include "plancontract/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plancontract/diff.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {
namespace {

Step S(std::string id, std::string title, std::string parent = "") {
  Step step;
  step.Id = std::move(id);
  step.Title = std::move(title);
  step.ParentId = std::move(parent);
  return step;
}

// Objective, an assumption and non-goals with list markers, two phases with
// one member, a dependency that reorders the top level, and every detail.
Plan Sample() {
  Plan plan;
  plan.Revision = 2;
  plan.Objective = "Make the cache bounded";
  plan.Assumptions = {{"- API stays stable", "check the changelog"}, {"1) single process", ""}};
  plan.NonGoals = {"3) no UI work", "3.5 days budget", "* keep it small"};
  Step design = S("design", "Design the eviction");
  design.VerifiedFiles = {"cache.h", "cache.cc"};
  design.CandidateFiles = {"lru.h"};
  design.Acceptance = {{"", "entries expire"}, {"", "old callers work", true, true}};
  design.Verification = {{"make test", "all pass"}, {"", "all green"}, {"bench", ""}};
  design.Risks = {"memory spike"};
  Step build = S("build", "Build it");
  build.DependsOn = {"design"};
  Step sub = S("build.1", "Wire the clock", "build");
  sub.Acceptance = {{"", "uses FakeClock", false, true}};
  sub.Risks = {"flaky tests"};
  plan.Steps = {build, design, sub};
  return plan;
}

TEST(PlanRenderTest, GoldenPlan) {
  EXPECT_EQ(Render(Sample()),
            "**Objective** \u2014 Make the cache bounded\n"
            "\n"
            "**Assumptions**\n"
            "  API stays stable (confirm: check the changelog)\n"
            "  single process\n"
            "\n"
            "**Non-goals**\n"
            "  no UI work\n"
            "  3.5 days budget\n"
            "  keep it small\n"
            "\n"
            "**Plan**\n"
            "1. Design the eviction\n"
            "   verified: cache.h, cache.cc\n"
            "   candidate: lru.h\n"
            "   accept [c1]: entries expire\n"
            "   regression (optional) [c2]: old callers work\n"
            "   verify: make test \u2014 all pass\n"
            "   verify: any verification command \u2014 all green\n"
            "   verify: bench\n"
            "   risk: memory spike\n"
            "2. Build it\n"
            "   - Wire the clock\n"
            "     accept (optional) [c3]: uses FakeClock\n"
            "     risk: flaky tests");
}

TEST(PlanRenderTest, PartialPlans) {
  Plan only_objective;
  only_objective.Objective = "x";
  EXPECT_EQ(Render(only_objective), "**Objective** \u2014 x");

  Plan only_steps;
  only_steps.Steps = {S("a", "- not a marker in a title")};
  EXPECT_EQ(Render(only_steps), "**Plan**\n1. - not a marker in a title");
  EXPECT_EQ(Render(Plan{}), "");
}

TEST(PlanRenderTest, ListMarkers) {
  const std::pair<std::string, std::string> cases[] = {
      {"- a", "a"},  {"*  b ", "b"},           {"+ c", "c"},     {"12. d", "d"},
      {"3) e", "e"}, {"3.5 days", "3.5 days"}, {"-a", "-a"},     {"1.", "1."},
      {"1. ", ""},   {"- - twice", "- twice"}, {"x. y", "x. y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::StripListMarker(in), want) << in;
}

TEST(PlanDiffTest, SamePlanIsPreservedAndRendersNothing) {
  Diff diff = Compare(Sample(), Sample());
  EXPECT_EQ(diff.Preserved.size(), 3u);
  EXPECT_FALSE(diff.Moved());
  EXPECT_FALSE(diff.NeedsApproval());
  EXPECT_EQ(RenderDiff(diff), "");
}

TEST(PlanDiffTest, MaterialAndImmaterialChanges) {
  struct Case {
    const char* Name;
    void (*Edit)(Plan&);
    bool NeedsApproval;
    std::string Changed;  // "id:fields" of the changed steps
  };
  const Case cases[] = {
      {"rename", [](Plan& p) { p.Steps[0].Title = "Build it all"; }, false, "build:title"},
      {"one more risk", [](Plan& p) { p.Steps[0].Risks = {"slow"}; }, true, "build:risks"},
      {"fewer risks", [](Plan& p) { p.Steps[1].Risks.clear(); }, false, "design:risks"},
      {"new dependency", [](Plan& p) { p.Steps[2].DependsOn = {"design"}; }, false,
       "build.1:depends_on"},
      {"moved to another phase", [](Plan& p) { p.Steps[2].ParentId = "design"; }, false,
       "build.1:phase"},
      {"remove a step", [](Plan& p) { p.Steps.pop_back(); }, false, ""},
      {"more candidate files", [](Plan& p) { p.Steps[1].CandidateFiles.push_back("x.h"); }, true,
       "design:candidate_files"},
      {"other verification", [](Plan& p) { p.Steps[1].Verification.pop_back(); }, false,
       "design:verification"},
      // Criterion ids follow plan order: a new one on the first step shifts
      // the later ids, which shows as a change there without needing approval.
      {"criterion on design renumbers later steps",
       [](Plan& p) {
         p.Steps[1].Acceptance.push_back({"", "fast"});
       },
       true, "design:acceptance build.1:acceptance"},
      {"criterion on the last step renumbers nothing before it",
       [](Plan& p) {
         p.Steps[2].Acceptance.push_back({"", "fast"});
       },
       true, "build.1:acceptance"},
  };
  for (const Case& c : cases) {
    Plan after = Sample();
    c.Edit(after);
    Diff diff = Compare(Sample(), after);
    std::string changed;
    for (const StepChange& change : diff.Changed) {
      if (!changed.empty()) changed += ' ';
      changed += change.After.Id + ":";
      for (size_t i = 0; i < change.Fields.size(); ++i)
        changed += (i ? "," : "") + change.Fields[i];
    }
    EXPECT_EQ(diff.NeedsApproval(), c.NeedsApproval) << c.Name;
    EXPECT_EQ(changed, c.Changed) << c.Name;
    EXPECT_TRUE(diff.Moved()) << c.Name;
  }
}

TEST(PlanDiffTest, GoldenDiff) {
  Plan before = Sample();
  Plan after = Sample();
  after.Revision = 3;
  after.Objective = "Make the cache bounded and fast";
  after.Steps[0].Title = "Build and wire it";
  after.Steps[0].Risks = {"late"};
  after.Steps.pop_back();  // build.1
  after.Steps.push_back(S("bench", "Measure"));
  Diff diff = Compare(before, after);
  EXPECT_TRUE(diff.Moved());
  EXPECT_TRUE(diff.NeedsApproval());
  EXPECT_EQ(RenderDiff(diff),
            "**Revision 2 \u2192 3**\n"
            "\n"
            "**Objective**\n"
            "  was: Make the cache bounded\n"
            "  now: Make the cache bounded and fast\n"
            "\n"
            "**Added**\n"
            "  bench  Measure\n"
            "\n"
            "**Removed**\n"
            "  build.1  Wire the clock\n"
            "\n"
            "**Changed**\n"
            "  build  Build and wire it (title, risks)\n"
            "\n"
            "**Preserved**\n"
            "  design  Design the eviction");

  // A diff of revisions that were never numbered has no revision line.
  Diff unnumbered;
  unnumbered.Removed = {S("a", "A")};
  EXPECT_EQ(RenderDiff(unnumbered), "**Removed**\n  a  A");
}

}  // namespace
}  // namespace quillmar::plancontract
