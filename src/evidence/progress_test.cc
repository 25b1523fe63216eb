#include "evidence/progress.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "evidence/testing/receipts.h"

namespace quillmar::evidence {
namespace {

using namespace testing;  // NOLINT: the receipt builders
using Round = std::vector<Receipt>;

TEST(LegacyProgress, ReadsAndExplorationRuns) {
  ProgressTracker tracker;
  EXPECT_EQ(tracker.ScoreRound({ReadFile({"a.go"}, R"({"path":"a.go"})")}), 1);
  EXPECT_EQ(tracker.ScoreRound({ReadFile({"a.go"}, R"({"path":"a.go"})")}), 0);
  // Same path, new arguments: a new question scores 1.
  EXPECT_EQ(tracker.ScoreRound({ReadFile({"a.go"}, R"({"path":"a.go","offset":5})")}), 1);
  // Three exploration rounds so far; rounds four to six still score, the
  // seventh and later do not.
  for (int round = 4; round <= 9; ++round) {
    std::string path = "f" + std::to_string(round) + ".go";
    int64_t want = round <= 6 ? 1 : 0;
    EXPECT_EQ(tracker.ScoreRound({ReadFile({path})}), want) << "round " << round;
  }
  EXPECT_EQ(tracker.ScoreRound({Edit({"a.go"})}), 3);
  EXPECT_EQ(tracker.ScoreRound({ReadFile({"new.go"})}), 1);
  EXPECT_EQ(ScoreRound(static_cast<ProgressTracker*>(nullptr), {Edit({"a"})}), 0);
}

TEST(LegacyProgress, CommandsAndOtherReceipts) {
  ProgressTracker tracker;
  struct Step {
    Receipt Receipt;
    int64_t Want;
  } steps[] = {
      {Bash("make", false), 2},
      {Bash(" make ", false), -2},
      {Bash("make"), 2},
      {Bash("make"), 0},
      {Bash("ls"), 1},
      {Call("task"), 2},
      {CompleteStep("1"), 1},
      {Todos({TodoItem{"a", "pending", "", 0, ""}}), 1},
      {Call("ask", "{\"q\":1}"), 1},
      {Call("ask", "{\"q\":1}"), 0},
      {Edit({"a"}, false), 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(tracker.ScoreRound({steps[i].Receipt}), steps[i].Want) << "step " << i;
  }
}

TEST(OutcomeProgress, VerificationDebt) {
  OutcomeTracker tracker;
  auditrecord::OutcomeSample edit = tracker.ScoreRound({Edit({"src/a.go"})});
  EXPECT_EQ(edit.Churn, 1);
  EXPECT_EQ(edit.Discriminating, 0);
  EXPECT_EQ(edit.DebtAge, 1);
  EXPECT_EQ(edit.BlindMutations, 1);
  EXPECT_EQ(edit.LegacyGain, 3);
  auditrecord::OutcomeSample reads = tracker.ScoreRound({ReadFile({"b.go"})});
  EXPECT_EQ(reads.DebtAge, 2);
  EXPECT_EQ(reads.BlindMutations, 1);
  EXPECT_EQ(reads.Exploration, 1);
  auditrecord::OutcomeSample check = tracker.ScoreRound({Bash("go test ./...")});
  EXPECT_EQ(check.Discriminating, 1);
  EXPECT_EQ(check.Verification, 1);
  EXPECT_EQ(check.DebtAge, 0);
  EXPECT_EQ(check.BlindMutations, 0);
  EXPECT_EQ(check.Round, 3);
  EXPECT_EQ(ScoreRound(static_cast<OutcomeTracker*>(nullptr), {Edit({"a"})}),
            auditrecord::OutcomeSample{});
}

TEST(OutcomeProgress, ObjectivesAndRegressions) {
  struct Case {
    const char* Name;
    bool First;
    bool Second;
    int64_t Objective;
    int64_t Regression;
  } cases[] = {{"fail then pass", false, true, 1, 0},
               {"pass then fail", true, false, 0, 1},
               {"pass then pass", true, true, 0, 0},
               {"fail then fail", false, false, 0, 0}};
  for (const Case& c : cases) {
    OutcomeTracker tracker;
    auditrecord::OutcomeSample first = tracker.ScoreRound({Bash("go test ./...", c.First)});
    EXPECT_EQ(first.Objective + first.Regression, 0) << c.Name;
    auditrecord::OutcomeSample second = tracker.ScoreRound({Bash("go test ./...", c.Second)});
    EXPECT_EQ(second.Objective, c.Objective) << c.Name;
    EXPECT_EQ(second.Regression, c.Regression) << c.Name;
  }
}

TEST(OutcomeProgress, CommandsExercisingMutations) {
  OutcomeTracker tracker;
  tracker.ScoreRound({Edit({"src/parser.go"}), Edit({"src/io"})});
  EXPECT_EQ(tracker.ForkSeed().MutatedBases, std::vector<std::string>{"parser.go"});
  auditrecord::OutcomeSample ran = tracker.ScoreRound({Bash("go run ./cmd/tool parser.go")});
  EXPECT_EQ(ran.Discriminating, 1);
  EXPECT_TRUE(ran.LocalExecSeen);
  EXPECT_EQ(ran.DebtAge, 0);
  // A known reader naming the file does not exercise it.
  tracker.ScoreRound({Edit({"src/parser.go"})});
  auditrecord::OutcomeSample cat = tracker.ScoreRound({Bash("cat src/parser.go")});
  EXPECT_EQ(cat.Discriminating, 0);
  EXPECT_EQ(cat.DebtAge, 2);
  EXPECT_EQ(MutatedPathBase(""), ".");
  EXPECT_EQ(MutatedPathBase("a\\b\\c.go"), "c.go");
  EXPECT_EQ(MutatedPathBase("dir/sub//"), "sub");
  EXPECT_EQ(MutatedPathBase("///"), "/");
}

TEST(OutcomeProgress, Runway) {
  OutcomeTracker tracker;
  std::vector<int64_t> balances;
  std::vector<bool> spent;
  for (int i = 0; i < 7; ++i) {
    auditrecord::OutcomeSample s = tracker.ScoreRound({});
    balances.push_back(s.Runway);
    spent.push_back(s.RunwaySpent);
    if (i == 0) {
      EXPECT_EQ(s.RunwayDry, 1);
      EXPECT_EQ(s.RunwayIdle, 1);
    }
  }
  EXPECT_EQ(balances, (std::vector<int64_t>{20, 16, 12, 8, 4, 0, 0}));
  EXPECT_EQ(spent, (std::vector<bool>{false, false, false, false, false, true, false}));
  auditrecord::OutcomeSample check = tracker.ScoreRound({Bash("go test ./...")});
  EXPECT_EQ(check.Runway, 8);
  EXPECT_EQ(check.RunwayDry, 0);
  EXPECT_EQ(check.RunwayIdle, 0);
  for (int i = 0; i < 10; ++i) check = tracker.ScoreRound({Bash("go test ./...")});
  EXPECT_EQ(check.Runway, 40);  // capped
}

TEST(OutcomeProgress, ForkSeedRoundTrip) {
  OutcomeTracker tracker;
  tracker.ScoreRound({Edit({"src/zeta.go", "src/alpha.go"}), Bash("python x.py")});
  OutcomeSeed seed = tracker.ForkSeed();
  EXPECT_EQ(seed.MutatedBases, (std::vector<std::string>{"alpha.go", "zeta.go"}));
  EXPECT_TRUE(seed.LocalExecSeen);
  EXPECT_TRUE(seed.RunwayObserved);
  auto json = EncodeOutcomeSeed(seed);
  ASSERT_TRUE(json);
  auto back = DecodeOutcomeSeed(*json);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, seed);
  EXPECT_EQ(*EncodeOutcomeSeed(OutcomeSeed{}),
            R"({"debt_age":0,"blind_mutations":0,"local_exec_seen":false})");
  EXPECT_FALSE(DecodeOutcomeSeed(R"({"debt_age":"x"})"));

  auto restored = RestoreOutcomeTracker(seed);
  // The debt carries over: a round of reads ages it.
  auditrecord::OutcomeSample next = restored->ScoreRound({ReadFile({"r"})});
  EXPECT_EQ(next.Round, 1);
  EXPECT_EQ(next.DebtAge, seed.DebtAge + 1);
  EXPECT_EQ(next.BlindMutations, seed.BlindMutations);
  EXPECT_TRUE(next.LocalExecSeen);
}

TEST(ProgressSignatures, StableAcrossSpellings) {
  Receipt a = ReadFile({"a.go"}, R"({"path":"a.go","limit":10})");
  Receipt b = ReadFile({"a.go"}, R"({ "limit" : 10, "path" : "a.go" })");
  a.OutputDigest = b.OutputDigest = "d1";
  Receipt c = b;
  c.OutputDigest = "d2";
  Receipt failed = a;
  failed.Success = false;
  auto ledger = LedgerOf({a, b, c, failed, Todos({}), Todos({}), Call("ask")});
  std::vector<std::string> sigs = SuccessfulProgressSignaturesSince(ledger.get(), -3);
  ASSERT_EQ(sigs.size(), 5u);
  EXPECT_EQ(sigs[0], sigs[1]);
  EXPECT_NE(sigs[1], sigs[2]);
  EXPECT_EQ(sigs[3], sigs[4]);  // identical todo lists sign alike, both kept
  EXPECT_EQ(SuccessfulProgressSignaturesSince(ledger.get(), 4).size(), 2u);

  std::string input = std::string("read") + '\0' + "read_file" + '\0' +
                      R"({"limit":10,"path":"a.go"})" + '\0' + "output=d1";
  EXPECT_EQ(sigs[0], base::Sha256Hex(input));
}

TEST(ProgressSignatures, Fingerprint) {
  Receipt run = Bash("go test ./...");
  run.OutputDigest = "same";
  auto once = LedgerOf({run});
  auto twice = LedgerOf({run, run});
  EXPECT_EQ(SuccessfulProgressFingerprint(once.get()), SuccessfulProgressFingerprint(twice.get()));
  auto empty = NewLedger();
  EXPECT_EQ(SuccessfulProgressFingerprint(empty.get()), base::Sha256Hex(""));
  EXPECT_EQ(SuccessfulProgressFingerprint(nullptr), base::Sha256Hex(""));
  // Adding new work changes the fingerprint; the cached value follows.
  std::string before = SuccessfulProgressFingerprint(once.get());
  once->Record(Edit({"a"}));
  EXPECT_NE(SuccessfulProgressFingerprint(once.get()), before);
  auto sigs = SuccessfulProgressSignaturesSince(once.get(), 0);
  std::sort(sigs.begin(), sigs.end());
  EXPECT_EQ(SuccessfulProgressFingerprint(once.get()), base::Sha256Hex(sigs[0] + '\0' + sigs[1]));
}

}  // namespace
}  // namespace quillmar::evidence
