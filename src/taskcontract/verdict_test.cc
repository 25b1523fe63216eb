#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evidence/testing/receipts.h"
#include "taskcontract/contract.h"

namespace quillmar::taskcontract {
namespace {

using evidence::testing::Bash;
using evidence::testing::Edit;

Obligation Open(Enforcement enforcement, int64_t attempts = 0) {
  return Obligation{
      .Kind = "diff_review", .Enforcement = enforcement, .RecoveryAttempts = attempts};
}

Obligation Done(Enforcement enforcement) {
  return Obligation{.Kind = "diff_review", .Enforcement = enforcement, .SatisfiedBy = {1}};
}

TEST(StopTest, OpenDutiesHoldTheTurnByTheirEnforcement) {
  struct Case {
    std::string Name;
    std::vector<Obligation> Obligations;
    StopOptions Options;
    StopDisposition Want;
  };
  const Case cases[] = {
      {"no obligations", {}, {.PermissionDenied = true}, kStopReady},
      {"everything satisfied", {Done(kEnforcementStrict)}, {.LoopGuard = true}, kStopReady},
      {"only advisory gaps", {Open(kEnforcementAdvisory, 3)}, {.RecoveryLimit = true}, kStopReady},
      {"strict open", {Open(kEnforcementStrict)}, {}, kStopContinue},
      {"strict, permission denied",
       {Open(kEnforcementStrict)},
       {.PermissionDenied = true},
       kStopBlocked},
      {"strict, recovery limit", {Open(kEnforcementStrict)}, {.RecoveryLimit = true}, kStopBlocked},
      {"strict, environment unavailable before any attempt",
       {Open(kEnforcementStrict)},
       {.EnvUnavailable = true},
       kStopContinue},
      {"strict, environment unavailable after an attempt",
       {Open(kEnforcementStrict, 1)},
       {.EnvUnavailable = true},
       kStopBlocked},
      {"strict, loop guard after an attempt",
       {Open(kEnforcementStrict, 1)},
       {.LoopGuard = true},
       kStopBlocked},
      {"strict wins over required",
       {Open(kEnforcementRequired, 1), Open(kEnforcementStrict)},
       {.LoopGuard = true},
       kStopContinue},
      {"required open", {Open(kEnforcementRequired)}, {}, kStopContinue},
      {"required, loop guard", {Open(kEnforcementRequired)}, {.LoopGuard = true}, kStopPartial},
      {"required, environment unavailable",
       {Open(kEnforcementRequired)},
       {.EnvUnavailable = true},
       kStopPartial},
      {"required, recovery limit",
       {Open(kEnforcementRequired)},
       {.RecoveryLimit = true},
       kStopPartial},
      {"required, after an attempt", {Open(kEnforcementRequired, 1)}, {}, kStopPartial},
      {"required, permission denied alone",
       {Open(kEnforcementRequired)},
       {.PermissionDenied = true},
       kStopContinue},
  };
  for (const Case& c : cases) {
    Contract contract;
    contract.Obligations = c.Obligations;
    EXPECT_EQ(String(contract.Stop(c.Options)), String(c.Want)) << c.Name;
  }
}

TEST(StopTest, RecoveryAttemptsEscalateAStrictDuty) {
  Contract contract;
  contract.Obligations = {Open(kEnforcementAdvisory), Done(kEnforcementStrict),
                          Open(kEnforcementStrict)};
  EXPECT_EQ(contract.Stop({.EnvUnavailable = true}), kStopContinue);
  contract.NoteRecoveryAttempt();
  EXPECT_EQ(contract.Obligations[0].RecoveryAttempts, 0);  // advisory skipped
  EXPECT_EQ(contract.Obligations[1].RecoveryAttempts, 0);  // satisfied skipped
  EXPECT_EQ(contract.Obligations[2].RecoveryAttempts, 1);
  EXPECT_EQ(contract.Stop({.EnvUnavailable = true}), kStopBlocked);
  ASSERT_EQ(contract.AdvisoryGaps().size(), 1u);
  EXPECT_EQ(contract.AdvisoryGaps()[0].Enforcement, kEnforcementAdvisory);
  EXPECT_EQ(contract.Unsatisfied().size(), 2u);
}

TEST(GoalVerdictTest, FoldsRequirementAndCheckStatuses) {
  struct Case {
    std::string Name;
    std::vector<Status> Required;
    std::vector<Status> Checks;
    Verdict Want;
  };
  const Case cases[] = {
      {"nothing to prove", {}, {}, kVerdictUncertain},
      {"all satisfied", {kStatusSatisfied}, {kStatusSatisfied}, kVerdictComplete},
      {"a failed requirement",
       {kStatusFailed, kStatusSatisfied},
       {kStatusSatisfied},
       kVerdictBlocked},
      {"a failed check can be run again", {kStatusSatisfied}, {kStatusFailed}, kVerdictContinue},
      {"open wins over failed", {kStatusFailed, kStatusStale}, {}, kVerdictContinue},
      {"suppressed requirement", {kStatusSuppressed}, {kStatusSatisfied}, kVerdictPartial},
      {"suppressed check", {}, {kStatusSuppressed}, kVerdictPartial},
      {"failed wins over suppressed", {kStatusFailed}, {kStatusSuppressed}, kVerdictBlocked},
  };
  for (const Case& c : cases) {
    Contract contract;
    for (Status status : c.Required) {
      contract.Requirements.push_back({.Id = "r", .Required = true, .Status = status});
    }
    // Optional requirements never count.
    contract.Requirements.push_back({.Id = "o", .Status = kStatusFailed});
    for (Status status : c.Checks) contract.Checks.push_back({.Status = status});
    if (c.Required.empty() && c.Checks.empty()) contract.Requirements.clear();
    EXPECT_EQ(String(contract.GoalVerdict()), String(c.Want)) << c.Name;
  }
}

TEST(ContractQueriesTest, EmptyContractAllowsEverythingAndClaimsNothing) {
  Contract contract;
  EXPECT_TRUE(contract.Empty());
  EXPECT_TRUE(contract.Trivial());
  EXPECT_TRUE(contract.Complete());
  EXPECT_FALSE(contract.ReadyToFinalize());
  EXPECT_EQ(contract.GoalVerdict(), kVerdictUncertain);
  EXPECT_EQ(contract.FinalRejection(), "");
  EXPECT_EQ(contract.FinalizeSignal(), "");
  EXPECT_TRUE(contract.GateMutation("").Allowed);
  EXPECT_EQ(contract.Summary(), "requirements 0/0 \u00b7 checks 0/0 \u00b7 epoch 0");
}

TEST(ContractQueriesTest, ProvenContractAsksEditsToNameARequirement) {
  Contract contract;
  contract.AddRequirement("r1", "flag parses", true);
  contract.AddRequirement("o1", "nice to have", false);
  contract.AddCheck("go test ./...");
  contract.Resolve("r1", kStatusSatisfied, {});
  contract.Observe(Bash("go test ./..."));

  EXPECT_TRUE(contract.Complete());
  EXPECT_TRUE(contract.ReadyToFinalize());
  EXPECT_TRUE(contract.CompleteStrict());
  EXPECT_EQ(contract.GoalVerdict(), kVerdictComplete);
  EXPECT_EQ(contract.FinalRejection(), "");
  EXPECT_EQ(contract.FinalizeSignal(),
            "All required acceptance evidence is satisfied (1/1 requirements, 1/1 checks, latest "
            "mutation verified). Finalize now unless you have concrete evidence of an unresolved "
            "requirement.");
  const std::string refused =
      "All acceptance evidence is satisfied. Name the unsatisfied requirement ID this mutation "
      "addresses, or finalize instead of editing.";
  EXPECT_EQ(contract.GateMutation("").Message, refused);
  EXPECT_FALSE(contract.GateMutation("r1").Allowed);  // r1 is already proven
  EXPECT_FALSE(contract.GateMutation("nope").Allowed);
  EXPECT_TRUE(contract.GateMutation("o1").Allowed);  // an open optional requirement counts
}

TEST(ContractQueriesTest, RendersOpenItemsWithTheirReasons) {
  Contract contract;
  contract.AddRequirement("r1", "flag parses", true);
  contract.AddRequirement("r2", "help lists flag", true);
  contract.AddRequirement("r3", "old flag kept", true);
  contract.AddRequirement("r4", "docs updated", true);
  contract.AddRequirement("o1", "nice", false);
  contract.AddCheck("go test ./...");
  contract.AddCheck("make lint");
  contract.AddCheck("");
  contract.Checks.push_back(Check{.Kind = kCheckMutation});
  contract.MergeSignals({.Paths = {"z.go"}});
  contract.Resolve("r1", kStatusSatisfied,
                   {EvidenceRef{kEvidenceVerification, 0, "complete_step", true}});
  contract.Resolve("r2", kStatusFailed, {});
  contract.SuppressRequirement("r4", "host");
  contract.Observe(Bash("go test ./..."));
  contract.Observe(Edit({"a.go"}));
  contract.Observe(Bash("make lint", false));
  contract.SuppressCheck("make lint", "tests forbidden");

  EXPECT_EQ(
      contract.FinalRejection(),
      "Final not accepted: the contract is not fully proven.\n"
      "- requirement r1 (flag parses): evidence predates the latest mutation \u2014 re-verify "
      "it\n"
      "- requirement r2 (help lists flag): last evidence shows failure \u2014 fix it, then "
      "re-verify\n"
      "- requirement r3 (old flag kept): no fresh evidence \u2014 verify it\n"
      "- requirement r4 (docs updated): suppressed by host constraint \u2014 not counted as "
      "passed\n"
      "- check go test ./...: evidence predates the latest mutation \u2014 re-run it\n"
      "- check make lint: suppressed by host constraint \u2014 not counted as passed\n"
      "- check verification: last evidence shows failure \u2014 fix it, then re-run\n"
      "- check the required change: no fresh evidence \u2014 run it\n");
  EXPECT_EQ(contract.Summary(), "requirements 0/4 \u00b7 checks 0/4 \u00b7 epoch 1 \u00b7 stale 1");
  EXPECT_THAT(contract.Outstanding(),
              ::testing::ElementsAre(
                  "requirement r1: flag parses (stale: re-verify after the latest mutation)",
                  "requirement r2: help lists flag", "requirement r3: old flag kept",
                  "requirement r4: docs updated",
                  "check: go test ./... (stale: re-verify after the latest mutation)",
                  "check: make lint", "check: any verification", "check: any verification"));
  EXPECT_EQ(contract.Graph(),
            "r1 flag parses [STALE]\n"
            " \u2514\u2500\u2500 E1 verification@0 complete_step success=true (stale)\n"
            "r2 help lists flag [failed]\n"
            "r3 old flag kept [pending]\n"
            "r4 docs updated []\n"
            "o1 nice [pending]\n"
            "check go test ./... [STALE]\n"
            " \u2514\u2500\u2500 E1 verification@0 bash success=true (stale)\n"
            "check make lint []\n"
            " \u2514\u2500\u2500 E1 verification@1 bash success=false\n"
            "check (any verification) [failed]\n"
            " \u251c\u2500\u2500 E1 verification@0 bash success=true (stale)\n"
            " \u2514\u2500\u2500 E2 verification@1 bash success=false\n"
            "check (mutation) [pending]\n");
  std::vector<std::string> view;
  for (const evidence::TodoItem& todo : contract.ExecutionView()) {
    view.push_back(todo.Content + "=" + todo.Status);
  }
  EXPECT_THAT(view,
              ::testing::ElementsAre("flag parses=pending", "help lists flag=pending",
                                     "old flag kept=pending", "docs updated=pending",
                                     "verify: go test ./...=pending", "verify: make lint=pending",
                                     "run verification=pending", "apply the change=pending"));
  EXPECT_FALSE(contract.Trivial());
  EXPECT_FALSE(contract.CompleteStrict());
  EXPECT_EQ(contract.GoalVerdict(), kVerdictContinue);
}

}  // namespace
}  // namespace quillmar::taskcontract
