// Normalisation and validation of plans as the model submits them, and the
// JSON form they arrive in.
#include "plancontract/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plancontract/plan.h"

namespace quillmar::plancontract {
namespace {

Step S(std::string id, std::string title, std::vector<std::string> deps = {},
       std::string parent = "") {
  Step step;
  step.Id = std::move(id);
  step.Title = std::move(title);
  step.DependsOn = std::move(deps);
  step.ParentId = std::move(parent);
  return step;
}

std::string ValidationText(const Plan& plan) {
  base::Result<void> result = Validate(plan);
  return result ? "" : result.error().Message();
}

Plan Numbered(int count) {
  Plan plan;
  plan.Objective = "ship";
  for (int i = 0; i < count; ++i) plan.Steps.push_back(S("s" + std::to_string(i), "step"));
  return plan;
}

TEST(PlanValidateTest, ReportsEveryProblemInOrder) {
  Plan cyclic;
  cyclic.Objective = "x";
  cyclic.Steps = {S("p", "phase"), S("a", "A", {"b"}, "p"), S("b", "B", {"a"}, "p"),
                  S("c", "C", {}, "p")};
  Plan bad_steps;
  bad_steps.Objective = " o ";
  bad_steps.Steps = {S("a", "  "), S(" a ", "again"), S(" ", "no \"id\"")};

  struct Case {
    const char* Name;
    Plan Input;
    std::string Want;
  };
  const Case cases[] = {
      {"empty plan", Plan{}, "plan has no objective\nplan has no steps"},
      {"51 steps", Numbered(51), "plan has 51 steps; the limit is 50"},
      {"50 steps pass", Numbered(50), ""},
      {"step problems", bad_steps,
       "step \"a\" has no title\nstep id \"a\" is used more than once\n"
       "step \"no \\\"id\\\"\" has no id"},
      {"cycle names every step of its phase", cyclic, "steps a, b, c form a dependency cycle"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidationText(c.Input), c.Want) << c.Name;
}

TEST(PlanValidateTest, ProblemsStayMatchableOneByOne) {
  base::Result<void> result = Validate(Plan{});
  ASSERT_FALSE(result);
  // The joined error keeps each problem as an error of its own.
  EXPECT_EQ(result.error().Get()->Unwrap().size(), 2u);
}

TEST(PlanNormalizeTest, GeneratesUniqueStepIds) {
  struct Case {
    std::vector<std::string> Ids;
    std::vector<std::string> Want;
  };
  const Case cases[] = {
      {{"plan_step_01", "", ""}, {"plan_step_01", "plan_step_02", "plan_step_03"}},
      {{"x", "x"}, {"x", "plan_step_01"}},
      {{"", "plan_step_02", "", ""},
       {"plan_step_01", "plan_step_02", "plan_step_03", "plan_step_04"}},
      {{" y ", "y"}, {"y", "plan_step_01"}},
  };
  for (const Case& c : cases) {
    Plan plan;
    for (const std::string& id : c.Ids) plan.Steps.push_back(S(id, "t"));
    std::vector<std::string> got;
    for (const Step& step : Normalize(plan).Steps) got.push_back(step.Id);
    EXPECT_EQ(got, c.Want) << ::testing::PrintToString(c.Ids);
  }
}

TEST(PlanNormalizeTest, CleansTextsListsCriteriaAndDependencies) {
  Plan plan;
  plan.Id = " p1 ";
  plan.Revision = -3;
  plan.Objective = "  fix it \n";
  plan.NonGoals = {" a ", "", "a", "A"};
  plan.Assumptions = {{"  ", "x"}, {" api stable ", " check "}};
  Step first = S("a", " First ", {"a", "nope", "b", "b", " b "});
  first.Acceptance = {{"", " works ", true, false}, {"", "   "}, {"zz", "also", false, true}};
  first.Verification = {{" make ", ""}, {"", " "}, {"", " green "}};
  first.VerifiedFiles = {" f.cc ", "f.cc"};
  Step second = S("b", "Second", {}, "a");
  second.Acceptance = {{"", "third"}};
  plan.Steps = {first, S("gone", "   "), second};

  Plan got = Normalize(plan);
  EXPECT_EQ(got.Id, "p1");
  EXPECT_EQ(got.Revision, 1);
  EXPECT_EQ(got.Objective, "fix it");
  EXPECT_EQ(got.NonGoals, (std::vector<std::string>{"a", "A"}));
  EXPECT_EQ(got.Assumptions, (std::vector<Assumption>{{"api stable", "check"}}));
  ASSERT_EQ(got.Steps.size(), 2u);
  const Step& a = got.Steps[0];
  EXPECT_EQ(a.Title, "First");
  EXPECT_EQ(a.DependsOn, (std::vector<std::string>{"b"}));
  EXPECT_EQ(a.VerifiedFiles, (std::vector<std::string>{"f.cc"}));
  // Criterion ids run across the whole plan, and a given one is kept.
  EXPECT_EQ(a.Acceptance,
            (std::vector<Criterion>{{"c1", "works", true, false}, {"zz", "also", false, true}}));
  EXPECT_EQ(got.Steps[1].Acceptance, (std::vector<Criterion>{{"c2", "third"}}));
  EXPECT_EQ(a.Verification, (std::vector<Verification>{{"make", ""}, {"", "green"}}));
  EXPECT_EQ(got.Steps[1].ParentId, "a");

  EXPECT_EQ(Normalize(got), got) << "normalising twice changes nothing";

  Plan revised;
  revised.Revision = 7;
  EXPECT_EQ(Normalize(revised).Revision, 7);
}

TEST(PlanNormalizeTest, FlattensPhasesAndDropsBrokenParents) {
  Plan plan;
  plan.Steps = {S("p", "P"), S("c", "C", {}, "p"), S("g", "G", {}, "c"), S("o", "O", {}, "nope")};
  std::vector<std::string> parents;
  for (const Step& step : Normalize(plan).Steps) parents.push_back(step.ParentId);
  EXPECT_EQ(parents, (std::vector<std::string>{"", "p", "p", ""}));
}

TEST(PlanJsonTest, RoundTripCarriesStepIdsButNotCriterionIds) {
  Plan plan;
  plan.Id = "held";
  plan.Revision = 4;
  plan.Objective = "o";
  Step step = S("s1", "t", {"s0"}, "p");
  step.Acceptance = {{"c9", "works", true, false}};
  step.Verification = {{"make test", ""}};
  plan.Steps = {step};
  base::Result<std::string> json = MarshalPlan(plan);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json, R"({"objective":"o","steps":[{"id":"s1","parent_id":"p","title":"t",)"
                   R"("depends_on":["s0"],"acceptance":[{"text":"works","regression":true}],)"
                   R"("verification":[{"command":"make test"}]}]})");

  base::Result<Plan> back = UnmarshalPlan(
      R"({"objective":"o","steps":[{"id":"s1","title":"t","acceptance":[{"id":"c5","text":"x"}]}],)"
      R"("non_goals":["n"],"assumptions":[{"text":"a","confirm":"c"}],"requires_approval":true})");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Steps[0].Id, "s1");
  EXPECT_EQ(back->Steps[0].Acceptance[0].Id, "") << "criterion ids never travel";
  EXPECT_TRUE(back->RequiresApproval);
  EXPECT_EQ(back->Assumptions, (std::vector<Assumption>{{"a", "c"}}));
  EXPECT_EQ(back->Revision, 0);

  EXPECT_FALSE(UnmarshalPlan(R"({"objective":"o","steps":"nope"})"));
  base::Result<std::string> empty = MarshalPlan(Plan{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"objective":"","steps":[]})");
}

}  // namespace
}  // namespace quillmar::plancontract
