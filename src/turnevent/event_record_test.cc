#include "turnevent/event_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "event/event.h"
#include "testing/temp_dir.h"
#include "turnevent/ledger.h"

namespace quillmar::turnevent {
namespace {

class EventRecordTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("s.jsonl"); }

  std::unique_ptr<Ledger> OpenLedger() {
    auto ledger = Ledger::Open(Transcript(), "sess", factory_, clock_);
    EXPECT_TRUE(ledger.has_value()) << ledger.error().Message();
    return ledger ? std::move(*ledger) : nullptr;
  }

  std::vector<nlohmann::ordered_json> LedgerLines() const {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(testing::ReadFile(dir_.Join("s.turns.jsonl")));
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::ordered_json::parse(line));
    }
    return lines;
  }

  testing::TempDir dir_;
  EventRecordFactory factory_;
  base::FakeClock clock_;
};

TEST_F(EventRecordTest, LedgerStampsAndStoresTheWireForm) {
  auto ledger = OpenLedger();
  ASSERT_NE(ledger, nullptr);
  auto turn = ledger->Begin();
  ASSERT_TRUE(turn.has_value());

  event::Event text;
  text.Kind = event::Kind::kText;
  text.Text = "a <b> & c";
  text.Source = "planner";
  EventRecord text_record(text);
  ASSERT_TRUE(ledger->Append("in_progress", text_record).Accepted);
  EXPECT_EQ(text_record.Event().TurnId, *turn);
  EXPECT_EQ(text_record.Event().Sequence, 1u);
  EXPECT_EQ(text_record.Event().Status, "in_progress");

  event::Event attempt;
  attempt.Kind = event::Kind::kStreamAttempt;
  attempt.StreamAttempt.ID = "att-1";
  attempt.StreamAttempt.Action = "begin";
  attempt.ItemId = "item-7";
  EventRecord attempt_record(attempt);
  ASSERT_TRUE(ledger->Append("in_progress", attempt_record).Accepted);

  event::Event dispatch;
  dispatch.Kind = event::Kind::kToolDispatch;
  dispatch.Tool.ID = "call-1";
  dispatch.Tool.Name = "bash";
  dispatch.Tool.AttemptId = "att-1";
  dispatch.Source = "executor";
  EventRecord dispatch_record(dispatch);
  ASSERT_TRUE(ledger->Append("in_progress", dispatch_record).Accepted);

  event::Event done;
  done.Kind = event::Kind::kTurnDone;
  done.Outcome = "completion_uncertain";
  EventRecord done_record(done);
  ASSERT_TRUE(ledger->Append("completed", done_record).Accepted);
  ASSERT_TRUE(ledger->Close().has_value());

  // Written with the wire form's escapes.
  EXPECT_NE(testing::ReadFile(dir_.Join("s.turns.jsonl")).find(R"("text":"a \u003cb\u003e \u0026 c")"),
            std::string::npos);
  auto lines = LedgerLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["kind"], "text");
  EXPECT_EQ(lines[0]["source"], "planner");
  // The stored event is the wire form with the ledger's stamps, keys in wire order.
  EXPECT_EQ(lines[0]["event"].dump(),
            R"({"kind":"text","turnId":")" + *turn +
                R"(","seq":1,"status":"in_progress","text":"a <b> & c"})");
  EXPECT_EQ(lines[1]["attemptId"], "att-1");
  EXPECT_EQ(lines[1]["itemId"], "item-7");
  EXPECT_EQ(lines[2]["attemptId"], "att-1");
  EXPECT_EQ(lines[2]["event"]["tool"]["name"], "bash");
  EXPECT_EQ(lines[3]["kind"], "turn_done");
  EXPECT_EQ(lines[3]["status"], "completed");

  auto reopened = OpenLedger();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->CurrentStatus(), "completed");
  EXPECT_EQ(reopened->Metrics().StreamRecords, 0u);  // counts this process's writes only
}

TEST_F(EventRecordTest, RestartRecoveryWritesRealEvents) {
  {
    auto ledger = OpenLedger();
    ASSERT_NE(ledger, nullptr);
    ASSERT_TRUE(ledger->Begin().has_value());
    event::Event dispatch;
    dispatch.Kind = event::Kind::kToolDispatch;
    dispatch.Tool.ID = "call-9";
    dispatch.Tool.Name = "bash";
    dispatch.Tool.ResolvedName = "shell";
    dispatch.Tool.ReadOnly = true;
    dispatch.Tool.ParentId = "parent-1";
    EventRecord record(dispatch);
    ASSERT_TRUE(ledger->Append("in_progress", record).Accepted);
    // The process dies here: no Close.
  }
  auto ledger = OpenLedger();
  ASSERT_NE(ledger, nullptr);
  EXPECT_EQ(ledger->CurrentStatus(), "interrupted");

  auto lines = LedgerLines();
  ASSERT_EQ(lines.size(), 3u);
  const auto& result = lines[1]["event"];
  EXPECT_EQ(result["kind"], "tool_result");
  EXPECT_EQ(result["tool"].dump(),
            R"({"id":"call-9","name":"bash","resolvedName":"shell",)"
            R"("err":"interrupted: runtime restarted before the tool completed",)"
            R"("readOnly":true,"parentId":"parent-1"})");
  EXPECT_EQ(lines[2]["event"]["kind"], "turn_done");
  EXPECT_EQ(lines[2]["event"]["status"], "interrupted");
  EXPECT_EQ(lines[2]["event"]["err"],
            "runtime restarted before the turn reached a terminal event");
}

TEST_F(EventRecordTest, TranscriptWithoutLedgerStartsWithAFinishedTurnStatus) {
  dir_.WriteFile("s.jsonl", "{\"role\":\"user\"}\n");
  auto ledger = OpenLedger();
  ASSERT_NE(ledger, nullptr);
  auto lines = LedgerLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"]["kind"], "turn_status");
  EXPECT_EQ(lines[0]["event"]["status"], "completed");
}

}  // namespace
}  // namespace quillmar::turnevent
