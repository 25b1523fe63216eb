// The per-turn capability ledger: seeding by the strongest policy, the
// sticky outcome table, declines, and every case of the final gate.
#include "capability/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/error_of.h"

namespace quillmar::capability {
namespace {

using namespace std::chrono_literals;

RouteCandidate C(std::string id, std::string policy, std::string reason = "r") {
  RouteCandidate c;
  c.Entry.Id = std::move(id);
  c.Policy = std::move(policy);
  c.Reason = std::move(reason);
  return c;
}

RouteDecision D(std::vector<RouteCandidate> candidates) {
  RouteDecision d;
  d.Candidates = std::move(candidates);
  return d;
}

TEST(LedgerTest, StrongestSeedingWins) {
  Ledger ledger;
  ledger.SeedCandidates(D({C("a", "suggest", "s"), C("", "require")}));
  ledger.MarkInvoked("a");
  ledger.SeedCandidates(D({C("a", "require", "must")}));
  ledger.SeedCandidates(D({C("a", "prefer", "p")}));
  std::vector<LedgerEntry> entries = ledger.Snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Policy, "require");
  EXPECT_EQ(entries[0].Reason, "must");
  EXPECT_EQ(entries[0].Outcome, "invoked");
}

TEST(LedgerTest, OutcomeTable) {
  const std::string outcomes[] = {"invoked", "succeeded", "failed", "unavailable", "declined"};
  auto mark = [](Ledger& l, const std::string& outcome) {
    if (outcome == "invoked") l.MarkInvoked("x");
    if (outcome == "succeeded") l.MarkSucceeded("x");
    if (outcome == "failed") l.MarkFailed("x", "f");
    if (outcome == "unavailable") l.MarkUnavailable("x", "u");
    if (outcome == "declined") ASSERT_TRUE(l.MarkDeclined("x", "d"));
  };
  // Rows: the current outcome; columns: the new one, in the order above.
  const std::map<std::string, std::vector<std::string>> table = {
      {"pending", {"invoked", "succeeded", "failed", "unavailable", "declined"}},
      {"invoked", {"invoked", "succeeded", "failed", "unavailable", "declined"}},
      {"failed", {"invoked", "succeeded", "failed", "unavailable", "declined"}},
      {"succeeded", {"succeeded", "succeeded", "succeeded", "unavailable", "succeeded"}},
      {"unavailable", {"unavailable", "succeeded", "unavailable", "unavailable", "unavailable"}},
      {"declined", {"declined", "succeeded", "declined", "unavailable", "declined"}},
  };
  for (const auto& [current, want] : table) {
    for (size_t i = 0; i < 5; ++i) {
      Ledger ledger;
      ledger.SeedCandidates(D({C("x", "prefer")}));
      if (current != "pending") mark(ledger, current);
      mark(ledger, outcomes[i]);
      EXPECT_EQ(ledger.Get("x")->Outcome, want[i]) << current << " then " << outcomes[i];
    }
  }
}

TEST(LedgerTest, ReasonsAndTimesMoveEvenWhenTheOutcomeSticks) {
  base::FakeClock clock;
  Ledger ledger(clock);
  ledger.MarkSucceeded(" x ");
  const base::WallTime first = ledger.Get("x")->InvokedAt;
  EXPECT_EQ(first, clock.Now());
  clock.Advance(5s);
  ledger.MarkFailed("x", "timeout");
  LedgerEntry entry = *ledger.Get("x");
  EXPECT_EQ(entry.Outcome, "succeeded");
  EXPECT_EQ(entry.FailureReason, "timeout");
  EXPECT_EQ(entry.InvokedAt, first + 5s);
  EXPECT_EQ(entry.Policy, "suggest") << "never seeded";

  ledger.MarkUnavailable("x", "");
  EXPECT_EQ(ledger.Get("x")->FailureReason, "timeout") << "an empty reason keeps the last";
  clock.Advance(1s);
  ledger.MarkUnavailable("x", "gone");
  EXPECT_EQ(ledger.Get("x")->InvokedAt, first + 5s) << "unavailability is no invocation";

  ledger.MarkInvoked("  ");
  EXPECT_EQ(ledger.Snapshot().size(), 1u) << "a blank id marks nothing";
}

TEST(LedgerTest, DeclineNeedsAReason) {
  Ledger ledger;
  ledger.SeedCandidates(D({C("x", "prefer")}));
  EXPECT_EQ(testing::ErrorOf(ledger.MarkDeclined("x", "  \t")), kErrDeclineReasonEmpty);
  EXPECT_EQ(kErrDeclineReasonEmpty.Message(), "decline reason must be non-empty");
  EXPECT_EQ(ledger.Get("x")->Outcome, "pending");
  ASSERT_TRUE(ledger.MarkDeclined("x", "  not needed "));
  EXPECT_EQ(ledger.Get("x")->DeclinedReason, "not needed");
  EXPECT_EQ(ledger.Get("x")->Outcome, "declined");
}

TEST(LedgerTest, FinalGate) {
  struct Case {
    const char* Name;
    void (*Setup)(Ledger&);
    GateFailure Want;
  };
  const Case cases[] = {
      {"empty ledger passes", [](Ledger&) {}, {}},
      {"a declined require is still missing",
       [](Ledger& l) {
         l.SeedCandidates(D({C("r1", "require"), C("r2", "require"), C("p", "prefer")}));
         ASSERT_TRUE(l.MarkDeclined("r1", "no"));
         l.MarkUnavailable("r2", "offline");
       },
       {.Reason = "required capabilities not successfully invoked: r1", .RequireIds = {"r1"}}},
      {"host-proven unavailable",
       [](Ledger& l) {
         l.SeedCandidates(D({C("r1", "require"), C("r2", "require")}));
         l.MarkUnavailable("r1", "offline");
         l.MarkSucceeded("r2");
       },
       {.Reason = "required capabilities unavailable (host-proven): r1: offline",
        .UnavailableOk = true}},
      {"unused prefer not yet reminded",
       [](Ledger& l) {
         l.SeedCandidates(D({C("p1", "prefer"), C("p2", "prefer"), C("p3", "prefer")}));
         l.MarkReminded("p1");
         ASSERT_TRUE(l.MarkDeclined("p3", "later"));
       },
       {.Reason = "preferred capabilities not yet used; call them or "
                  "use_capability(action=\"decline\", reason=...): p2",
        .PreferRemind = true,
        .PreferIds = {"p2"}}},
      {"still unused after reminder",
       [](Ledger& l) {
         l.SeedCandidates(D({C("p1", "prefer"), C("p2", "prefer"), C("s", "suggest")}));
         l.MarkReminded("p1");
         l.MarkReminded("p2");
         l.MarkReminded(" p1 ");
         l.MarkFailed("p2", "boom");
       },
       {.Reason = "preferred capabilities still unused after reminder; call them or decline with "
                  "a non-empty reason: p1, p2",
        .PreferIds = {"p1", "p2"}}},
      {"marks of unrouted ids never hold the gate", [](Ledger& l) { l.MarkFailed("z", "x"); }, {}},
      {"reset empties the ledger",
       [](Ledger& l) {
         l.SeedCandidates(D({C("r", "require")}));
         l.Reset();
       },
       {}},
  };
  for (const Case& c : cases) {
    Ledger ledger;
    c.Setup(ledger);
    EXPECT_EQ(ledger.CheckFinalGate(), c.Want) << c.Name;
  }
}

TEST(LedgerTest, ConcurrentMarksAndGateChecks) {
  Ledger ledger;
  ledger.SeedCandidates(D({C("a", "require"), C("b", "prefer")}));
  std::thread marker([&] {
    for (int i = 0; i < 200; ++i) {
      ledger.MarkInvoked("a");
      ledger.MarkFailed("b", "x");
    }
    ledger.MarkSucceeded("a");
    ASSERT_TRUE(ledger.MarkDeclined("b", "not needed"));
  });
  for (int i = 0; i < 200; ++i) (void)ledger.CheckFinalGate();
  marker.join();
  EXPECT_EQ(ledger.CheckFinalGate(), GateFailure{});
}

}  // namespace
}  // namespace quillmar::capability
