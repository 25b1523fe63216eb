// Execution order and phases: the tie-break on the earliest ready step, parent
// cycles, dependencies that must not hold a step back, and cycles reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plancontract/ordering_internal.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {
namespace {

Step S(std::string id, std::vector<std::string> deps = {}, std::string parent = "") {
  Step step;
  step.Id = std::move(id);
  step.Title = "do " + step.Id;
  step.ParentId = std::move(parent);
  step.DependsOn = std::move(deps);
  return step;
}

std::string Ids(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) out += (out.empty() ? "" : " ") + s.Id;
  return out;
}

TEST(PlanOrderTest, OrderedFollowsDependenciesWithEarliestReadyTieBreak) {
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::string Want;
  };
  const Case cases[] = {
      {"earliest ready step, not first to become ready",
       {S("x", {"z"}), S("y", {"z"}), S("z"), S("w")},
       "z x y w"},
      {"dependency later in the plan", {S("a", {"c"}), S("b"), S("c")}, "b c a"},
      {"cycle appended in plan order", {S("a", {"b"}), S("b", {"a"}), S("c")}, "c a b"},
      {"unknown dependency does not hold back", {S("a", {"nope"}), S("b")}, "a b"},
      {"phase members follow their head",
       {S("p"), S("q"), S("p2", {"p1"}, "p"), S("p1", {}, "p"), S("q1", {}, "q")},
       "p p1 p2 q q1"},
      {"dependency on another phase does not hold back",
       {S("p"), S("q"), S("p1", {"q1"}, "p"), S("q1", {}, "q")},
       "p p1 q q1"},
      {"grandchild joins the top-level phase", {S("p"), S("c", {}, "p"), S("g", {}, "c")}, "p c g"},
      {"parent cycle: first resolved becomes top-level", {S("a", {}, "b"), S("b", {}, "a")}, "a b"},
      {"self parent is top-level", {S("a", {}, "a"), S("b")}, "a b"},
      {"no steps", {}, ""},
  };
  for (const Case& c : cases) {
    Plan plan;
    plan.Steps = c.Steps;
    EXPECT_EQ(Ids(plan.Ordered()), c.Want) << c.Name;
  }
}

TEST(PlanOrderTest, PhaseIdsResolveToTopLevelAncestor) {
  std::vector<Step> steps = {S("p"),          S("c", {}, "p"),
                             S("g", {}, "c"), S("u", {}, "unknown"),
                             S("a", {}, "b"), S("b", {}, "a")};
  EXPECT_EQ(detail::PhaseIds(steps), (std::vector<std::string>{"", "p", "p", "", "", "a"}));
}

TEST(PlanOrderTest, SiblingGroupsAndCycles) {
  std::vector<Step> steps = {S("q", {}, "p"), S("p"), S("r", {"s"}, "p"), S("s", {"r"}, "p")};
  std::vector<std::vector<Step>> groups = detail::SiblingGroups(steps);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Ids(groups[0]), "p");
  EXPECT_EQ(Ids(groups[1]), "q r s");
  detail::SortedGroup sorted = detail::SortSiblings(groups[1]);
  EXPECT_TRUE(sorted.Cycle);
  EXPECT_EQ(Ids(sorted.Steps), "q r s");
  EXPECT_FALSE(detail::SortSiblings(groups[0]).Cycle);

  EXPECT_TRUE(detail::SiblingGroups({}).empty());
  EXPECT_FALSE(detail::SortSiblings({S("a", {"a"})}).Cycle);
}

}  // namespace
}  // namespace quillmar::plancontract
