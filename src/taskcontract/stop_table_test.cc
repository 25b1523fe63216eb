// From a turn's receipts to its stop decision and goal verdict, for every
// writer class the absorption can reach and both role presets.
#include <gtest/gtest.h>

#include "agentpreset/preset.h"
#include "evidence/testing/receipts.h"
#include "taskcontract/contract.h"
#include "taskcontract/contract_test_util.h"

namespace quillmar::taskcontract {
namespace {

using evidence::Receipt;
using evidence::testing::Bash;
using evidence::testing::CompleteStep;
using evidence::testing::Edit;
using test_util::Delete;
using test_util::Review;

const Receipt kTestAll = Bash("go test ./...");
const Receipt kTestOne = Bash("go test ./src/server");
const Receipt kDiff = Bash("git diff");
const Receipt kSignoff = CompleteStep("s1");

TEST(StopTableTest, ReceiptsToStopDecisionAndVerdict) {
  struct Case {
    std::string Name;
    std::string_view Preset;  // the session's role word
    std::vector<Receipt> Receipts;
    StopDisposition WantStop;
    StopDisposition WantStopAfterLoopGuard;
    Verdict WantVerdict;
  };
  const Case cases[] = {
      {"docs edit: its verification is only advisory",
       "standard",
       {Edit({"README.md"})},
       kStopReady,
       kStopReady,
       kVerdictContinue},
      {"production edit, unproven",
       "standard",
       {Edit({"src/server.go"})},
       kStopContinue,
       kStopPartial,
       kVerdictContinue},
      {"production edit, verified and reviewed",
       "standard",
       {Edit({"src/server.go"}), kTestAll, kDiff},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"production edit under the delivery preset, targeted run only",
       "quality",
       {Edit({"src/server.go"}), kTestOne, kDiff},
       kStopContinue,
       kStopContinue,
       kVerdictContinue},
      {"production edit under the delivery preset, whole project run",
       "Delivery",
       {Edit({"src/server.go"}), kTestAll, kDiff},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"production edit under a legacy standard word",
       "light",
       {Edit({"src/server.go"}), kTestOne, kDiff},
       kStopReady,
       kStopReady,
       kVerdictContinue},
      {"multi-file edit, verified and reviewed",
       "standard",
       {Edit({"src/a.go", "src/b.go"}), kTestAll, kDiff},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"multi-file edit, reviewed before the last write",
       "standard",
       {Edit({"src/a.go", "src/b.go"}), kDiff, kTestAll, Edit({"src/b.go"})},
       kStopContinue,
       kStopPartial,
       kVerdictContinue},
      {"schema edit: proven but neither independently reviewed nor signed off",
       "standard",
       {Edit({"db/migrations/0001_init.sql"}), kTestAll, kDiff},
       kStopContinue,
       kStopContinue,
       kVerdictComplete},
      {"schema edit with review and sign-off",
       "standard",
       {Edit({"db/migrations/0001_init.sql"}), kTestAll, kDiff,
        Review("review", "pass", "db/migrations/0001_init.sql"), kSignoff},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"auth edit without its security review",
       "standard",
       {Edit({"internal/auth/handler.go"}), kTestAll, kSignoff},
       kStopContinue,
       kStopContinue,
       kVerdictComplete},
      {"auth edit with a plain review only",
       "delivery",
       {Edit({"internal/auth/handler.go"}), kTestAll,
        Review("review", "pass", "internal/auth/handler.go"), kSignoff},
       kStopContinue,
       kStopContinue,
       kVerdictComplete},
      {"auth edit with its security review",
       "delivery",
       {Edit({"internal/auth/handler.go"}), kTestAll,
        Review("security", "pass", "internal/auth/handler.go"), kSignoff},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"deletion before its diff is seen",
       "standard",
       {Delete("src/old.go")},
       kStopContinue,
       kStopContinue,
       kVerdictContinue},
      {"deletion, diff seen",
       "standard",
       {Delete("src/old.go"), kDiff, kTestAll},
       kStopReady,
       kStopReady,
       kVerdictComplete},
      {"scratch write carries no duty",
       "delivery",
       {[] {
         Receipt r = Edit({"/tmp/scratch.go"});
         r.DeliveryScope = evidence::WriteScope::kScratch;
         return r;
       }()},
       kStopReady,
       kStopReady,
       kVerdictContinue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<std::string> preset = agentpreset::Normalize(c.Preset);
    ASSERT_TRUE(preset);
    RebuildFacts facts;
    facts.WorkspaceRoot = "/work/repo";
    facts.ProjectChecks = {"go test ./..."};
    for (Receipt receipt : c.Receipts) {
      // Receipts carry the floor the turn ran under.
      receipt.PolicyFloor = *preset == "delivery" ? *preset : "";
      facts.Receipts.push_back(std::move(receipt));
    }
    Contract contract = Rebuild(facts);
    EXPECT_EQ(String(contract.Stop({})), String(c.WantStop));
    EXPECT_EQ(String(contract.Stop({.LoopGuard = true})), String(c.WantStopAfterLoopGuard));
    EXPECT_EQ(String(contract.GoalVerdict()), String(c.WantVerdict));
  }
}

}  // namespace
}  // namespace quillmar::taskcontract
