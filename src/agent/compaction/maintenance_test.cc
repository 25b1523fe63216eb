#include "agent/compaction/maintenance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "event/testing/recording_sink.h"
#include "testing/fsfault/faulty_file_ops.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::compaction {
namespace {

using projection::CompactionState;
using projection::ContextMaintenanceReceipt;
using transcript::Message;

std::vector<Message> Conversation(int turns) {
  std::vector<Message> list = {Message{.Role = "system", .Content = "prompt"}};
  for (int i = 1; i <= turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest()
      : session_(std::make_shared<session::Session>(Conversation(3))),
        binding_(projection::BindingHost{.Session = [this] { return session_; }}, "ws", "model",
                 clock_),
        outcomes_(binding_, progress_,
                  MaintenanceHost{.ActiveTurnCreatedAt = [this] { return turn_; }, .Sink = &sink_},
                  clock_) {
    binding_.BindSessionPath(dir_.Join("s1.jsonl"), false);
  }

  std::vector<event::Event> Maintenance() const {
    std::vector<event::Event> out;
    for (const event::Event& e : sink_.Events()) {
      if (e.Kind == event::Kind::kContextMaintenance) out.push_back(e);
    }
    return out;
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
  event::testing::RecordingSink sink_;
  std::shared_ptr<session::Session> session_;
  CompactionProgress progress_;
  int64_t turn_ = 0;
  projection::ProjectionBinding binding_;
  MaintenanceOutcomes outcomes_;
};

TEST_F(MaintenanceTest, InputHashFollowsTheCacheKeyAndWhatTheModelReads) {
  const std::vector<Message> messages = Conversation(2);
  const std::string hash = outcomes_.InputHash(messages);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash, MaintenanceInputHash("ws|s1|model", messages));
  EXPECT_NE(hash, MaintenanceInputHash("ws|s1|other", messages));
  // Bookkeeping the provider never sees does not change it; content does.
  std::vector<Message> stamped = messages;
  stamped[1].CreatedAt = 12345;
  EXPECT_EQ(outcomes_.InputHash(stamped), hash);
  std::vector<Message> edited = messages;
  edited[1].Content += "!";
  EXPECT_NE(outcomes_.InputHash(edited), hash);
}

TEST_F(MaintenanceTest, RecordsOneRefusalAndPersistsIt) {
  turn_ = 500;
  outcomes_.Record("h1", "", "", "weird", "no foldable region");
  CompactionState state = binding_.State();
  ASSERT_TRUE(state.LastReceipt);
  const ContextMaintenanceReceipt& receipt = *state.LastReceipt;
  EXPECT_EQ(receipt.Status, "blocked");  // anything but "failed"
  EXPECT_EQ(receipt.Action, "summary");
  EXPECT_EQ(receipt.Trigger, "pressure");
  EXPECT_EQ(receipt.OperationId, "blocked-summary-1");
  EXPECT_EQ(receipt.InputHash, "h1");
  EXPECT_EQ(receipt.BlockedInputHash, "h1");
  EXPECT_EQ(receipt.CreatedAt, clock_.Now());
  EXPECT_EQ(state.Generation, 1u);
  EXPECT_EQ(state.TranscriptVersion, session_->TranscriptVersion());
  EXPECT_EQ(state.PromptCacheKey, "ws|s1|model");
  EXPECT_EQ(progress_.FailedTurn.load(), 500);

  auto stored = projection::LoadCompactionState(dir_.Join("s1.jsonl"));
  ASSERT_TRUE(stored && stored->Found);
  EXPECT_EQ(stored->State.LastReceipt, state.LastReceipt);

  // The same outcome for the same action and input is recorded once, even
  // with another status; another action or input is a new outcome.
  outcomes_.Record("h1", "overflow", "summary", "failed", "again");
  EXPECT_EQ(binding_.State().Generation, 1u);
  ASSERT_EQ(Maintenance().size(), 1u);
  EXPECT_EQ(Maintenance()[0].Maintenance->OperationId, "blocked-summary-1");
  EXPECT_EQ(Maintenance()[0].Maintenance->Reason, "no foldable region");

  outcomes_.Record("h1", "overflow", "prune", "failed", "prune failed");
  EXPECT_EQ(binding_.State().LastReceipt->OperationId, "failed-prune-2");
  EXPECT_EQ(binding_.State().LastReceipt->Trigger, "overflow");
  EXPECT_EQ(Maintenance().size(), 2u);
}

TEST_F(MaintenanceTest, AnEmptyHashMeansTheVisibleMessages) {
  outcomes_.Record("", "", "", "failed", "r");
  EXPECT_EQ(binding_.State().LastReceipt->BlockedInputHash,
            outcomes_.InputHash(binding_.ModelVisibleMessages()));
}

TEST_F(MaintenanceTest, BlockHoldsForTheTurnThenForTheSameInput) {
  struct Case {
    const char* name;
    int64_t failed_in;  // turn of the failure
    int64_t now;        // the active turn when asked
    std::string asked;
    bool blocked;
  };
  const Case cases[] = {
      {"same input, same turn", 100, 100, "h1", true},
      {"other input, same turn", 100, 100, "h2", true},
      {"same input, later turn", 100, 200, "h1", true},
      {"other input, later turn", 100, 200, "h2", false},
      {"other input, outside a turn", 100, 0, "h2", false},
      {"no turn when it failed, none now", 0, 0, "h2", false},
      {"empty input", 100, 200, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binding_.ResetCompactionState();
    progress_.Clear();
    turn_ = c.failed_in;
    outcomes_.Record("h1", "", "", "failed", "summariser failed");
    turn_ = c.now;
    auto [blocked, reason] = outcomes_.Blocked(c.asked);
    EXPECT_EQ(blocked, c.blocked);
    EXPECT_EQ(reason, c.blocked ? "summariser failed" : "");
  }
}

TEST_F(MaintenanceTest, BlockedTestOfStoredStates) {
  struct Case {
    const char* name;
    CompactionState state;
    std::string asked;
    bool blocked;
    std::string reason;
  };
  auto with_receipt = [](ContextMaintenanceReceipt r, std::string state_reason = "") {
    CompactionState s;
    s.LastReceipt = std::move(r);
    s.BlockedReason = std::move(state_reason);
    return s;
  };
  CompactionState legacy;
  legacy.BlockedInputHash = "h1";
  legacy.BlockedReason = "legacy block";
  const Case cases[] = {
      {"applied outcome", with_receipt({.Status = "applied", .BlockedInputHash = "h1"}), "h1",
       false, ""},
      // An old sidecar's failure without a blocked hash blocks every input.
      {"failed without a hash", with_receipt({.Status = "failed", .Reason = "old"}), "h9", true,
       "old"},
      {"state reason first", with_receipt({.Status = "blocked", .Reason = "r"}, "s"), "h9", true,
       "s"},
      {"blank state reason", with_receipt({.Status = "blocked", .Reason = "r"}, "  "), "x", true,
       "r"},
      {"legacy block, same input", legacy, "h1", true, "legacy block"},
      {"legacy block, empty input", legacy, "", true, "legacy block"},
      {"legacy block, other input", legacy, "h2", false, ""},
      {"nothing stored", CompactionState{}, "h1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binding_.InstallCommittedState(c.state);
    auto [blocked, reason] = outcomes_.Blocked(c.asked);
    EXPECT_EQ(blocked, c.blocked);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(MaintenanceTest, AFailedSaveLeavesTheStateAsItWas) {
  outcomes_.Record("h1", "", "", "blocked", "first");
  const CompactionState before = binding_.State();
  const size_t events_before = sink_.Events().size();
  turn_ = 900;
  testing::fsfault::FaultyFileOps ops;
  projection::ProjectionBinding failing(
      projection::BindingHost{.Session = [this] { return session_; }}, "ws", "model", clock_,
      ops);
  failing.BindSessionPath(dir_.Join("s1.jsonl"), true);
  MaintenanceOutcomes outcomes(failing, progress_, MaintenanceHost{.Sink = &sink_}, clock_);
  const CompactionState loaded = failing.State();
  ops.Arm(testing::fsfault::Fault{.Index = 1});
  outcomes.Record("h2", "", "", "failed", "second");
  EXPECT_EQ(failing.State(), loaded);
  EXPECT_EQ(failing.State().LastReceipt, before.LastReceipt);
  EXPECT_TRUE(ops.Fired());
  EXPECT_EQ(sink_.Events().size(), events_before);
  EXPECT_EQ(progress_.FailedTurn.load(), 0);
}

TEST_F(MaintenanceTest, NothingIsRecordedWithoutASession) {
  session_ = nullptr;
  outcomes_.Record("h1", "", "", "failed", "r");
  EXPECT_FALSE(binding_.State().LastReceipt);
  EXPECT_TRUE(sink_.Events().empty());
}

TEST_F(MaintenanceTest, TelemetryLine) {
  CompactionTelemetry t{.Trigger = "pressure",
                        .CacheState = "warm",
                        .Mode = "summarized",
                        .SourceTokens = 1000,
                        .FoldTokens = 800,
                        .Spans = 1,
                        .ProjectionTokens = 300,
                        .UserKept = 0,
                        .UserDropped = 2,
                        .PromptTokens = 900,
                        .CompletionTokens = 120,
                        .CacheHitTokens = 5,
                        .CacheMissTokens = 6,
                        .CacheWriteTokens = 7,
                        .Requests = 1,
                        .SummaryInput = "cache_prefix"};
  const std::string base =
      "trigger=pressure mode=summarized summary_input=cache_prefix cache=warm src=1000 fold=800 "
      "spans=1 proj=300 in=900 out=120 hit=5 miss=6 write=7 reqs=1 user_kept=0 user_dropped=2";
  struct Case {
    const char* name;
    std::string mode;
    std::string request_id;
    std::string error;
    bool notice;
    std::string detail;
  };
  const Case cases[] = {
      {"plain", "summarized", "", "", true, base},
      {"request id", "summarized", "req-1", "", true, base + " provider_request_id=req-1"},
      {"failure goes to the log", "summarized", "", "timeout", false, ""},
      {"degraded failure is shown", "degraded", "r", "timeout", true,
       "trigger=pressure mode=degraded" + base.substr(std::string("trigger=pressure mode=summarized").size()) +
           " provider_request_id=r err_type=timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    event::testing::RecordingSink sink;
    MaintenanceOutcomes outcomes(binding_, progress_, MaintenanceHost{.Sink = &sink}, clock_);
    CompactionTelemetry record = t;
    record.Mode = c.mode;
    record.ProviderRequestId = c.request_id;
    record.ErrorText = c.error;
    outcomes.EmitTelemetry(record);
    std::vector<event::Event> events = sink.Events();
    if (!c.notice) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, event::Kind::kNotice);
    EXPECT_EQ(events[0].Text, "compaction telemetry");
    EXPECT_EQ(events[0].Detail, c.detail);
  }
}

}  // namespace
}  // namespace quillmar::agent::compaction
