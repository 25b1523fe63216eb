#include "taskcontract/contract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evidence/testing/receipts.h"

namespace quillmar::taskcontract {
namespace {

using evidence::Receipt;
using evidence::testing::Bash;
using evidence::testing::Call;
using evidence::testing::Edit;
using evidence::testing::ReadFile;

TEST(StringTest, PrintsEnumerationsAndFallsBackForUnknownValues) {
  EXPECT_EQ(String(kPolicyFloorStandard), "standard");
  EXPECT_EQ(String(kPolicyFloorDelivery), "delivery");
  EXPECT_EQ(String(static_cast<PolicyFloor>(7)), "standard");
  const std::pair<StopDisposition, std::string_view> stops[] = {
      {kStopReady, "ready"},
      {kStopContinue, "continue"},
      {kStopPartial, "partial"},
      {kStopBlocked, "blocked"},
      {static_cast<StopDisposition>(9), "ready"}};
  for (const auto& [value, want] : stops) EXPECT_EQ(String(value), want);
  const std::pair<Verdict, std::string_view> verdicts[] = {
      {kVerdictUncertain, "uncertain"}, {kVerdictContinue, "continue"},
      {kVerdictBlocked, "blocked"},     {kVerdictComplete, "complete"},
      {kVerdictPartial, "partial"},     {static_cast<Verdict>(9), "uncertain"}};
  for (const auto& [value, want] : verdicts) EXPECT_EQ(String(value), want);
}

TEST(FromPlanTest, NumbersCriteriaAndMergesTouchpoints) {
  PlanFacts plan;
  plan.AcceptanceCriteria = {{"", "a"}, {"x", "b"}, {"", "c"}, {"x", "twin"}};
  plan.Regressions = {{"", "old"}};
  plan.Optional = {{"", "nice"}};
  plan.Verifications = {"go test ./...", "go test ./..."};
  plan.Risky = true;
  plan.Touchpoints = {"a.go", "b.go", "a.go"};
  Contract contract = FromPlan(plan);

  std::vector<std::string> ids;
  for (const Requirement& r : contract.Requirements) {
    ids.push_back(fmt::format("{}:{}:{}:{}", r.Id, r.Kind, r.Text, r.Required));
  }
  // Positions count within each list; duplicates of an id stay separate.
  EXPECT_THAT(ids, ::testing::ElementsAre("r1:behavior:a:true", "x:behavior:b:true",
                                          "r3:behavior:c:true", "x:behavior:twin:true",
                                          "g1:regression:old:true", "o1:behavior:nice:false"));
  ASSERT_EQ(contract.Checks.size(), 1u);
  EXPECT_EQ(contract.Checks[0].Command, "go test ./...");
  EXPECT_EQ(contract.Risk, kRiskMedium);
  EXPECT_EQ(contract.Scope,
            (Scope{.Anchored = true, .MultiFile = true, .Paths = {"a.go", "b.go"}}));
}

TEST(ContractTest, AddRequirementUpdatesInPlaceAndSignalsNeverDrop) {
  Contract contract;
  contract.AddRequirement("a", "first", false);
  ASSERT_TRUE(contract.Resolve("a", kStatusFailed, {EvidenceRef{.Source = "bash"}}));
  contract.AddRequirement("a", "second", true);
  contract.AddRequirement("b", "other", true);
  ASSERT_EQ(contract.Requirements.size(), 2u);
  EXPECT_EQ(contract.Requirements[0].Text, "second");
  EXPECT_TRUE(contract.Requirements[0].Required);
  EXPECT_EQ(contract.Requirements[0].Status, kStatusFailed);
  EXPECT_EQ(contract.Requirements[0].Evidence.size(), 1u);
  EXPECT_FALSE(contract.Resolve("missing", kStatusSatisfied, {}));

  contract.MergeSignals({.HighRisk = true, .CrossSurface = true, .Paths = {"x", "x", "y"}});
  contract.MergeSignals({.MediumRisk = true, .Paths = {"y", "z"}});
  EXPECT_EQ(contract.Risk, kRiskHigh);
  EXPECT_EQ(contract.Scope, (Scope{.CrossSurface = true, .Paths = {"x", "y", "z"}}));
}

Receipt Failing(std::string_view command) {
  Receipt r = Bash(command);
  r.ExitCode = 2;
  return r;
}

std::string CheckStates(const Contract& contract) {
  std::string out;
  for (const Check& check : contract.Checks) {
    static constexpr std::string_view kWords[] = {"pending", "satisfied", "failed", "stale",
                                                  "suppressed"};
    if (!out.empty()) out += " ";
    out += kWords[check.Status];
  }
  return out;
}

TEST(ObserveTest, ChecksFollowTheirLatestMatchingEvidence) {
  struct Step {
    Receipt Input;
    std::string Want;  // the states of the checks "go test ./...", "" and "make lint" after it
  };
  struct Case {
    std::string Name;
    std::vector<Step> Steps;
  };
  const Case cases[] = {
      {"a write makes a passed check stale; a new run repairs it",
       {{Bash("go test ./..."), "satisfied satisfied pending"},
        {Edit({"a.go"}), "stale stale pending"},
        {Bash("go test ./..."), "satisfied satisfied pending"}}},
      {"a failed check stays failed across writes; a later pass repairs it",
       {{Failing("go test ./..."), "failed failed pending"},
        {Edit({"a.go"}), "failed failed pending"},
        {Bash("go vet ./..."), "failed satisfied pending"},
        {Bash("go test ./..."), "satisfied satisfied pending"}}},
      {"a later failure turns a passed check failed",
       {{Bash("make lint"), "pending satisfied satisfied"},
        {Failing("make lint"), "pending failed failed"}}},
      {"receipts without a command match no verification check",
       {{ReadFile({"a.go"}), "pending pending pending"},
        {Call("go_test"), "pending pending pending"}}},
      {"a command that is no verification leaves the open check alone",
       {{Bash("ls"), "pending pending pending"}}},
      {"a failed verification mark fails the check",
       {{[] {
           Receipt r = Bash("go test ./...");
           r.Verification = "failed";
           return r;
         }(),
         "failed failed pending"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Contract contract;
    contract.AddCheck("go test ./...");
    contract.AddCheck("");
    contract.AddCheck("make lint");
    for (const Step& step : c.Steps) {
      contract.Observe(step.Input);
      EXPECT_EQ(CheckStates(contract), step.Want)
          << "after " << step.Input.ToolName << " " << step.Input.Command;
    }
  }
}

TEST(ObserveTest, EpochAndEvidenceReferences) {
  Contract contract;
  contract.AddCheck("go test ./...");
  contract.Observe(Edit({"a.go"}));
  contract.Observe(Edit({"b.go"}, false));  // a failed write still moves the epoch
  contract.Observe(Bash("go test ./..."));
  EXPECT_EQ(contract.Epoch(), 2u);
  EXPECT_THAT(contract.Checks[0].Evidence,
              ::testing::ElementsAre(EvidenceRef{kEvidenceVerification, 2, "bash", true}));
}

TEST(ObserveTest, MutationChecksMatchWritesOfTheScopeOnly) {
  Contract contract;
  contract.Checks.push_back(Check{.Kind = kCheckMutation});
  contract.MergeSignals({.Paths = {"a.go"}});
  contract.Observe(Edit({"b.go"}));
  EXPECT_EQ(contract.Checks[0].Status, kStatusPending);
  contract.Observe(Bash("go test ./..."));
  EXPECT_EQ(contract.Checks[0].Status, kStatusPending);
  contract.Observe(Edit({"c.go", "a.go"}));
  EXPECT_EQ(contract.Checks[0].Status, kStatusSatisfied);
  // Mutation proofs never go stale.
  contract.Observe(Edit({"b.go"}));
  EXPECT_EQ(contract.Checks[0].Status, kStatusSatisfied);

  Contract unscoped;
  unscoped.Checks.push_back(Check{.Kind = kCheckMutation});
  unscoped.Observe(Edit({"anything.go"}, false));
  EXPECT_EQ(unscoped.Checks[0].Status, kStatusFailed);
}

TEST(ObserveTest, RequirementsGoStaleOnlyWithEvidenceAndResolveAutomatically) {
  Contract contract;
  contract.AddRequirement("cited", "cited", true);
  contract.AddRequirement("todo", "todo", true);
  contract.AddRequirement("auto", "auto", true);
  ASSERT_TRUE(contract.Resolve("cited", kStatusSatisfied,
                               {EvidenceRef{kEvidenceVerification, 0, "complete_step", true}}));
  ASSERT_TRUE(contract.Resolve("todo", kStatusSatisfied, {}));
  contract.Requirements[2].Auto = true;
  contract.Requirements[2].AutoKind = kEvidenceVerification;

  contract.Observe(Bash("go test ./...", false));  // failed call: no automatic proof
  EXPECT_EQ(contract.Requirements[2].Status, kStatusPending);
  contract.Observe(Edit({"a.go"}));
  EXPECT_EQ(contract.Requirements[0].Status, kStatusStale);
  EXPECT_EQ(contract.Requirements[1].Status, kStatusSatisfied);
  EXPECT_EQ(contract.Requirements[2].Status, kStatusPending);  // a mutation is not its kind
  contract.Observe(Bash("go test ./..."));
  EXPECT_EQ(contract.Requirements[2].Status, kStatusSatisfied);
  EXPECT_EQ(contract.Requirements[2].Evidence.size(), 1u);
}

TEST(SuppressTest, SkipsProvenItemsAndCountsOnlyRequiredOnes) {
  Contract contract;
  contract.AddCheck("go test ./...");
  contract.AddCheck("make lint");
  contract.AddRequirement("opt", "optional", false);
  contract.Observe(Bash("go test ./..."));
  EXPECT_FALSE(contract.HasSuppressed());

  EXPECT_FALSE(contract.SuppressCheck("go test ./...", "tests forbidden"));
  EXPECT_FALSE(contract.SuppressCheck("go vet", "tests forbidden"));
  EXPECT_TRUE(contract.SuppressCheck("", "tests forbidden"));
  EXPECT_EQ(contract.Checks[0].Status, kStatusSatisfied);
  EXPECT_EQ(contract.Checks[1].Status, kStatusSuppressed);
  EXPECT_EQ(contract.Checks[1].SuppressReason, "tests forbidden");
  EXPECT_TRUE(contract.HasSuppressed());

  Contract requirements;
  requirements.AddRequirement("opt", "optional", false);
  EXPECT_TRUE(requirements.SuppressRequirement("opt", "host"));
  EXPECT_FALSE(requirements.HasSuppressed());  // an optional requirement does not count
  requirements.AddRequirement("req", "required", true);
  requirements.Resolve("req", kStatusSatisfied, {});
  EXPECT_TRUE(requirements.SuppressRequirement("req", "host"));
  EXPECT_TRUE(requirements.HasSuppressed());
  EXPECT_FALSE(requirements.SuppressRequirement("none", "host"));
}

}  // namespace
}  // namespace quillmar::taskcontract
