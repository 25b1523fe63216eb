#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evidence/testing/receipts.h"
#include "taskcontract/contract.h"
#include "taskcontract/contract_test_util.h"

namespace quillmar::taskcontract {
namespace {

using evidence::Receipt;
using evidence::TodoItem;
using evidence::testing::Bash;
using evidence::testing::Call;
using evidence::testing::CompleteStep;
using evidence::testing::Edit;
using evidence::testing::ReadFile;
using evidence::testing::Todos;
using test_util::Delete;
using test_util::Describe;
using test_util::Review;
using ::testing::ElementsAreArray;

constexpr std::string_view kRoot = "/work/repo";

Receipt ScratchEdit(std::initializer_list<std::string> paths) {
  Receipt r = Edit(paths);
  r.DeliveryScope = evidence::WriteScope::kScratch;
  return r;
}

Receipt WithFloor(Receipt r, std::string floor) {
  r.PolicyFloor = std::move(floor);
  return r;
}

Receipt FailedVerification(std::string_view command) {
  Receipt r = Bash(command);
  r.Verification = "failed";
  return r;
}

std::string StatusWord(Status status) {
  switch (status) {
    case kStatusSatisfied:
      return "satisfied";
    case kStatusFailed:
      return "failed";
    case kStatusStale:
      return "stale";
    case kStatusSuppressed:
      return "suppressed";
    default:
      return "pending";
  }
}

// "id=status/evidence count" per requirement, then "check <command>=status".
std::vector<std::string> Items(const Contract& contract) {
  std::vector<std::string> out;
  for (const Requirement& r : contract.Requirements) {
    out.push_back(fmt::format("{}{}={}/{}", r.Id, r.Required ? "" : "?", StatusWord(r.Status),
                              r.Evidence.size()));
  }
  for (const Check& c : contract.Checks) {
    out.push_back(fmt::format("check {}={}", c.Command, StatusWord(c.Status)));
  }
  return out;
}

struct Scenario {
  std::string Name;
  RebuildFacts Facts;
  std::vector<std::string> WantObligations;
  std::vector<std::string> WantItems;
};

RebuildFacts Facts(std::vector<Receipt> receipts) {
  RebuildFacts facts;
  facts.WorkspaceRoot = std::string(kRoot);
  facts.Receipts = std::move(receipts);
  return facts;
}

template <class Edit>
RebuildFacts Facts(std::vector<Receipt> receipts, Edit edit) {
  RebuildFacts facts = Facts(std::move(receipts));
  edit(facts);
  return facts;
}

PlanFacts TwoCriteriaPlan() {
  PlanFacts plan;
  plan.AcceptanceCriteria = {{"", "flag parses"}, {"", "help lists flag"}};
  plan.Verifications = {"go test ./..."};
  return plan;
}

constexpr std::string_view kPassCitingR1 =
    R"({"evidence":[{"kind":"verification","criterion_id":" r1 "},{"kind":"diff","criterion_id":"zz"}]})";

TEST(AbsorbReceiptTest, ReceiptsChargeAndDischargeObligations) {
  const Scenario scenarios[] = {
      {"an edit's verification is proven by a later run, never by the edit itself",
       Facts({Edit({"src/server.go"}), Bash("go test ./...")},
             [](RebuildFacts& f) { f.ProjectChecks = {"go test ./..."}; }),
       {"targeted_verification/required/production_edit since=1 [file:src/server.go] sat=[2]",
        "diff_review/required/production_edit since=1 [file:src/server.go] sat=[]"},
       {"check go test ./...=satisfied"}},
      {"a later edit of the same file reopens its review, an edit of another does not",
       Facts({Edit({"src/a.go"}), Edit({"src/b.go"}), Bash("git diff"), Edit({"src/a.go"})}),
       {"targeted_verification/required/production_edit since=4 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=4 [file:src/a.go] sat=[]",
        "targeted_verification/required/production_edit since=2 [file:src/b.go] sat=[]",
        "diff_review/required/production_edit since=2 [file:src/b.go] sat=[3]"},
       {}},
      {"two identical edits while the review is open leave one duty, since the later",
       Facts({Edit({"src/a.go"}), Edit({"src/a.go"})}),
       {"targeted_verification/required/production_edit since=2 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=2 [file:src/a.go] sat=[]"},
       {}},
      {"full verification: demanded by the user, reopened by any write but a scratch one",
       Facts({Edit({"src/a.go"}), Bash("go test ./..."), ScratchEdit({"src/a.go"}),
              Edit({"src/b.go"})},
             [](RebuildFacts& f) { f.RequireFullVerification = true; }),
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[2]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]",
        "full_verification/strict/user_constraint since=4 [file:src/a.go] sat=[]",
        "targeted_verification/required/production_edit since=4 [file:src/b.go] sat=[]",
        "diff_review/required/production_edit since=4 [file:src/b.go] sat=[]",
        "full_verification/strict/user_constraint since=4 [file:src/b.go] sat=[]"},
       {}},
      {"a targeted run does not prove full verification without project checks",
       Facts({Edit({"src/a.go"}), Bash("go test ./src/a")},
             [](RebuildFacts& f) { f.RequireFullVerification = true; }),
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[2]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]",
        "full_verification/strict/user_constraint since=1 [file:src/a.go] sat=[]"},
       {}},
      {"tests forbidden: the user's full verification is only advisory",
       Facts({Edit({"src/a.go"})},
             [](RebuildFacts& f) {
               f.RequireFullVerification = true;
               f.TestsForbidden = true;
             }),
       {"targeted_verification/advisory/production_edit since=1 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]",
        "full_verification/advisory/user_constraint since=1 [file:src/a.go] sat=[]"},
       {}},
      {"a failing verification reopens every verification duty",
       Facts({Edit({"src/a.go"}), Edit({"src/b.go"}), Bash("go test ./..."),
              FailedVerification("go test ./src/b")}),
       {"targeted_verification/required/production_edit since=4 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]",
        "targeted_verification/required/production_edit since=4 [file:src/b.go] sat=[]",
        "diff_review/required/production_edit since=2 [file:src/b.go] sat=[]"},
       {}},
      {"a failed receipt updates checks but charges and discharges nothing",
       Facts({Edit({"src/a.go"}, false), Bash("go test ./...", false)},
             [](RebuildFacts& f) { f.ProjectChecks = {"go test ./..."}; }),
       {},
       {"check go test ./...=failed"}},
      {"a destructive write's action receipt is satisfied by itself",
       Facts({Delete("src/old.go")}),
       {"action_receipt/strict/destructive since=1 [file:src/old.go] sat=[1]",
        "diff_review/strict/destructive since=1 [file:src/old.go] sat=[]"},
       {}},
      {"unless the receipt is marked failed",
       Facts({[] {
         Receipt r = Delete("src/old.go");
         r.Verification = "failed";
         return r;
       }()}),
       {"action_receipt/strict/destructive since=1 [file:src/old.go] sat=[]",
        "diff_review/strict/destructive since=1 [file:src/old.go] sat=[]"},
       {}},
      {"reviews: a passing report covers its path, a blocking one reopens it",
       Facts({Edit({"src/a.go"}), Edit({"src/b.go"}), Review("review", "pass", "src/a.go"),
              Review("review", "pass", "src/b.go"), Review("security", "block", "src/a.go")}),
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=5 [file:src/a.go] sat=[]",
        "targeted_verification/required/production_edit since=2 [file:src/b.go] sat=[]",
        "diff_review/required/production_edit since=2 [file:src/b.go] sat=[4]"},
       {}},
      {"a read of the file or a shell command showing it reviews the diff",
       Facts(
           {Edit({"src/a.go"}), Edit({"src/b.go"}), ReadFile({"src/a.go"}), Bash("cat src/b.go")}),
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[3]",
        "targeted_verification/required/production_edit since=2 [file:src/b.go] sat=[]",
        "diff_review/required/production_edit since=2 [file:src/b.go] sat=[4]"},
       {}},
      {"an architecture-worthy write asks for independent reviews",
       Facts({Review("review", "pass", "x"), Edit({"src/a.go", "lib/b.go"})}),
       {"targeted_verification/required/multi_file since=2 [file:src/a.go file:lib/b.go] sat=[]",
        "diff_review/required/multi_file since=2 [file:src/a.go] sat=[]",
        "diff_review/required/multi_file since=2 [file:lib/b.go] sat=[]",
        "independent_review/required/multi_file since=2 [file:src/a.go] sat=[]",
        "independent_review/required/multi_file since=2 [file:lib/b.go] sat=[]"},
       {}},
      {"but not after two independent reviews, which later writes no longer reopen",
       Facts({Edit({"src/a.go", "lib/b.go"}), Review("review", "pass", "src/a.go"),
              Review("review", "pass", "lib/b.go"), Edit({"src/a.go", "lib/b.go"})}),
       {"targeted_verification/required/multi_file since=4 [file:src/a.go file:lib/b.go] sat=[]",
        "diff_review/required/multi_file since=4 [file:src/a.go] sat=[]",
        "diff_review/required/multi_file since=4 [file:lib/b.go] sat=[]",
        "independent_review/required/multi_file since=1 [file:src/a.go] sat=[2]",
        "independent_review/required/multi_file since=1 [file:lib/b.go] sat=[3]"},
       {}},
      {"the delivery floor asks a workspace write for full verification",
       Facts({WithFloor(Edit({"src/a.go"}), "quality"),
              WithFloor(ScratchEdit({"/tmp/x.go"}), "delivery")}),
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]",
        "full_verification/strict/policy_floor since=1 [file:src/a.go] sat=[]"},
       {}},
      {"the user's full verification merges into a schema write's own",
       Facts({Edit({"db/migrations/0001_init.sql"})},
             [](RebuildFacts& f) { f.RequireFullVerification = true; }),
       {"full_verification/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "diff_review/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "independent_review/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "signoff/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]"},
       {}},
      {"complete_step signs off and resolves the criteria it cites",
       Facts(
           {Edit({"db/migrations/0001_init.sql"}), CompleteStep("s1", std::string(kPassCitingR1))},
           [](RebuildFacts& f) {
             f.Plan = TwoCriteriaPlan();
             f.HasApprovedPlan = true;
           }),
       {"acceptance_criteria/strict/approved_plan since=0 [] sat=[]",
        "todo/strict/approved_plan since=0 [] sat=[]",
        "full_verification/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "diff_review/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "independent_review/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[]",
        "signoff/strict/schema_path since=1 [file:db/migrations/0001_init.sql] sat=[2]"},
       {"r1=satisfied/1", "r2=pending/0", "check go test ./...=pending"}},
      {"an active goal's todo list moves its criteria both ways",
       Facts({Todos({{.Content = " flag parses ", .Status = "completed"}}),
              Todos({{.Content = "flag parses", .Status = "in_progress"},
                     {.Content = "help lists flag", .Status = "completed"}})},
             [](RebuildFacts& f) {
               f.GoalCriteria = {{"", "flag parses"}, {"", "help lists flag"}};
               f.HasActiveGoal = true;
             }),
       {"acceptance_criteria/strict/active_goal since=0 [] sat=[]",
        "todo/strict/active_goal since=0 [] sat=[1 2]"},
       {"g1=pending/0", "g2=satisfied/0"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.Name);
    Contract contract = Rebuild(s.Facts);
    EXPECT_THAT(Describe(contract.Obligations), ElementsAreArray(s.WantObligations));
    EXPECT_THAT(Items(contract), ElementsAreArray(s.WantItems));
  }
}

TEST(RebuildTest, BuildsRequirementsFromPlanGoalAndTodos) {
  struct Case {
    std::string Name;
    RebuildFacts Facts;
    std::vector<std::string> WantItems;
    std::vector<std::string> WantObligations;
  };
  PlanFacts plan;
  plan.AcceptanceCriteria = {{"", "a"}, {"custom", "b"}};
  plan.Regressions = {{"", "old stays"}};
  plan.Optional = {{"", "nice"}};
  plan.Verifications = {"go vet ./...", "go test ./..."};
  const std::vector<TodoItem> todos = {{.Content = "first", .Status = "completed"},
                                       {.Content = "second", .Status = "Completed"}};
  const Case cases[] = {
      {"plan ids, kinds and checks, merged with the project's",
       Facts({},
             [&](RebuildFacts& f) {
               f.Plan = plan;
               f.ProjectChecks = {"go test ./...", "make lint"};
             }),
       {"r1=pending/0", "custom=pending/0", "g1=pending/0", "o1?=pending/0",
        "check go vet ./...=pending", "check go test ./...=pending", "check make lint=pending"},
       {}},
      {"a goal criterion without an id takes the next number, joining a twin",
       Facts({},
             [](RebuildFacts& f) {
               f.GoalCriteria = {{"g2", "first"}, {"  ", "second"}, {" g9 ", "third"}};
             }),
       {"g2=pending/0", "g9=pending/0"},
       {}},
      {"todos without a plan: only the exact status completed counts",
       Facts({Edit({"src/a.go"})}, [&](RebuildFacts& f) { f.Todos = todos; }),
       {"t1=satisfied/0", "t2=pending/0"},
       {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[]",
        "diff_review/required/production_edit since=1 [file:src/a.go] sat=[]"}},
      {"with an approved plan, todos add nothing",
       Facts({},
             [&](RebuildFacts& f) {
               f.Plan = TwoCriteriaPlan();
               f.Todos = todos;
               f.HasApprovedPlan = true;
               f.HasActiveGoal = true;
             }),
       {"r1=pending/0", "r2=pending/0", "check go test ./...=pending"},
       {"acceptance_criteria/strict/approved_plan since=0 [] sat=[]",
        "todo/strict/approved_plan since=0 [] sat=[]"}},
      {"promotion needs a required requirement",
       Facts({},
             [](RebuildFacts& f) {
               f.Plan = PlanFacts{.Optional = {{"", "nice"}}};
               f.HasApprovedPlan = true;
             }),
       {"o1?=pending/0"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Contract contract = Rebuild(c.Facts);
    EXPECT_THAT(Items(contract), ElementsAreArray(c.WantItems));
    EXPECT_THAT(Describe(contract.Obligations), ElementsAreArray(c.WantObligations));
  }
}

TEST(ObligationSatisfiedTest, PromotedCriteriaFollowTheRequirements) {
  RebuildFacts facts = Facts({});
  facts.Plan = TwoCriteriaPlan();
  facts.HasApprovedPlan = true;
  Contract contract = Rebuild(facts);
  ASSERT_EQ(contract.Obligations.size(), 2u);
  const Obligation& criteria = contract.Obligations[0];
  const Obligation& todo = contract.Obligations[1];
  EXPECT_TRUE(contract.ObligationSatisfied(todo));
  EXPECT_FALSE(contract.ObligationSatisfied(criteria));
  contract.Resolve("r1", kStatusSatisfied, {});
  EXPECT_FALSE(contract.ObligationSatisfied(criteria));
  contract.Resolve("r2", kStatusSatisfied, {});
  EXPECT_TRUE(contract.ObligationSatisfied(criteria));
  // The same kinds from a write precondition need a receipt of their own.
  Obligation written = todo;
  written.Origin = "multi_file";
  EXPECT_FALSE(contract.ObligationSatisfied(written));
}

TEST(ApplyDelegatedTest, MergesChildItemsAsPendingAndObligationsByTwin) {
  RebuildFacts facts = Facts({Edit({"src/a.go"})});
  facts.ProjectChecks = {"go test ./..."};
  Contract parent = Rebuild(facts);

  DelegatedContract child;
  child.Requirements = {Requirement{.Id = "c1",
                                    .Text = "child",
                                    .Required = true,
                                    .Status = kStatusSatisfied,
                                    .Evidence = {EvidenceRef{.Success = true}}}};
  child.Checks = {
      Check{.Kind = kCheckMutation, .Command = "go test ./...", .Status = kStatusSatisfied},
      Check{.Command = "make lint", .Status = kStatusSatisfied}};
  child.Obligations = {
      // Joins the parent's open twin, raising it; its own origin and proof are dropped.
      Obligation{.Kind = "diff_review",
                 .Enforcement = kEnforcementStrict,
                 .Origin = "child",
                 .Since = 9,
                 .Targets = {"file:src/a.go"},
                 .SatisfiedBy = {9}},
      Obligation{.Kind = "signoff",
                 .Enforcement = kEnforcementRequired,
                 .Origin = "child",
                 .Since = 3,
                 .SatisfiedBy = {4},
                 .RecoveryAttempts = 2},
  };
  parent.ApplyDelegated(child);
  EXPECT_THAT(Items(parent), ElementsAreArray({"c1=pending/0", "check go test ./...=pending",
                                               "check make lint=pending"}));
  EXPECT_THAT(Describe(parent.Obligations),
              ElementsAreArray(
                  {"targeted_verification/required/production_edit since=1 [file:src/a.go] sat=[]",
                   "diff_review/strict/production_edit since=9 [file:src/a.go] sat=[]",
                   "signoff/required/child since=3 [] sat=[4]"}));
  EXPECT_EQ(parent.Obligations[2].RecoveryAttempts, 2);
}

}  // namespace
}  // namespace quillmar::taskcontract
