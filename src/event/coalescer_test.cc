#include "event/coalescer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "event/testing/recording_sink.h"
#include "testing/error_of.h"

namespace quillmar::event {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

Event Delta(Kind kind, std::string text, std::string source = "executor") {
  Event e;
  e.Kind = kind;
  e.Text = std::move(text);
  e.Source = std::move(source);
  return e;
}

Event Text(std::string text, std::string source = "executor") {
  return Delta(Kind::kText, std::move(text), std::move(source));
}

// What a recorder received, one line per entry: "text/executor:abc",
// "tool_result", or an audit operation's name.
std::vector<std::string> Summary(const RecordingSink& recorder) {
  std::vector<std::string> lines;
  for (const RecordingSink::Entry& entry : recorder.Entries()) {
    if (entry.What != "event") {
      lines.push_back(entry.What);
      continue;
    }
    const Event& e = entry.Event;
    switch (e.Kind) {
      case Kind::kText:
        lines.push_back("text/" + e.Source + ":" + e.Text);
        break;
      case Kind::kReasoning:
        lines.push_back("reasoning/" + e.Source + ":" + e.Text);
        break;
      default:
        lines.push_back("kind " + std::to_string(static_cast<int>(e.Kind)) + ":" + e.Text);
    }
  }
  return lines;
}

class CoalescerTest : public ::testing::Test {
 protected:
  // Sends one piece that goes out at once, so that the coalescer has
  // forwarded something within the window and merges what follows.
  void Warm() {
    sink_->Emit(Text("warm"));
    ASSERT_EQ(recorder_->Size(), 1u);
  }
  // Ends the window; the merge is delivered on the coalescer's own task.
  void EndWindow(size_t expect_entries) {
    clock_.Advance(kCoalesceWindow);
    ASSERT_TRUE(recorder_->WaitFor(expect_entries)) << "nothing delivered after the window";
  }

  base::FakeClock clock_;
  std::shared_ptr<RecordingSink> recorder_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Sink> sink_ = Coalesce(recorder_, kCoalesceWindow, clock_);
};

TEST_F(CoalescerTest, PiecesWithinTheWindowArriveAsOneWhenTheTimerFires) {
  Warm();
  sink_->Emit(Text("a"));
  sink_->Emit(Text("b"));
  sink_->Emit(Text("c"));
  EXPECT_EQ(recorder_->Size(), 1u) << "merged pieces wait for the window";
  EndWindow(2);
  EXPECT_THAT(Summary(*recorder_),
              ::testing::ElementsAre("text/executor:warm", "text/executor:abc"));
}

TEST_F(CoalescerTest, FirstPieceAfterAQuietSpellGoesOutAlone) {
  Warm();
  EndWindow(1);  // nothing pending; the window just passes
  sink_->Emit(Text("x"));
  EXPECT_EQ(recorder_->Size(), 2u) << "the first piece after a quiet spell is not delayed";
  sink_->Emit(Text("y"));
  sink_->Emit(Text("z"));
  EndWindow(3);
  EXPECT_THAT(Summary(*recorder_),
              ::testing::ElementsAre("text/executor:warm", "text/executor:x", "text/executor:yz"));
}

TEST_F(CoalescerTest, ChangeOfKindOrSourceClosesTheMerge) {
  Warm();
  sink_->Emit(Delta(Kind::kReasoning, "r1"));
  sink_->Emit(Text("t1"));
  EXPECT_THAT(Summary(*recorder_),
              ::testing::ElementsAre("text/executor:warm", "reasoning/executor:r1"))
      << "the merged reasoning is queued before the text merge opens";
  sink_->Emit(Text("p1", "planner"));
  sink_->Emit(Text("e1", "executor"));
  sink_->Emit(Text("p2", "planner"));
  EndWindow(6);
  EXPECT_THAT(
      Summary(*recorder_),
      ::testing::ElementsAre("text/executor:warm", "reasoning/executor:r1", "text/executor:t1",
                             "text/planner:p1", "text/executor:e1", "text/planner:p2"));
}

TEST_F(CoalescerTest, OrdinaryEventsPassUnmergedAfterThePendingMerge) {
  struct Case {
    std::string Name;
    Event Event;
  };
  Event empty_text;
  empty_text.Kind = Kind::kText;
  Event with_turn = Text("keep");
  with_turn.TurnId = "turn_1";
  Event tool;
  tool.Kind = Kind::kToolResult;
  tool.Text = "tool";
  const Case cases[] = {
      {"empty text", empty_text}, {"text with a turn id", with_turn}, {"tool result", tool}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto recorder = std::make_shared<RecordingSink>();
    std::shared_ptr<Sink> sink = Coalesce(recorder, kCoalesceWindow, clock_);
    sink->Emit(Text("warm"));
    sink->Emit(Text("pending"));
    sink->Emit(c.Event);
    std::vector<Event> events = recorder->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].Text, "pending");
    EXPECT_EQ(events[2], c.Event) << "delivered whole and unmerged";
  }
}

TEST_F(CoalescerTest, AuditRecordsNeverOvertakeEarlierText) {
  Warm();
  sink_->Emit(Text("pending"));
  RecordTurnCompletion(sink_.get());
  RecordWorkspaceMutation(sink_.get(), WorkspaceMutation{.ToolName = "edit_file"});
  EXPECT_THAT(Summary(*recorder_),
              ::testing::ElementsAre("text/executor:warm", "text/executor:pending",
                                     "RecordTurnCompletion", "RecordWorkspaceMutation"));
  ASSERT_EQ(recorder_->Mutations().size(), 1u);
  EXPECT_EQ(recorder_->Mutations()[0].ToolName, "edit_file");
}

TEST_F(CoalescerTest, EveryAuditOperationIsForwarded) {
  RecordAnchorSafetyAudit(sink_.get(), {});
  RecordCompletionReport(sink_.get(), {});
  RecordContractShadow(sink_.get(), {});
  RecordDelegationAdmission(sink_.get(), {});
  RecordDelegationAudit(sink_.get(), {});
  RecordMemoryRecall(sink_.get(), {});
  RecordOutcomeProgress(sink_.get(), {});
  RecordProtocolRecovery(sink_.get(), {});
  RecordReadinessAudit(sink_.get(), {});
  RecordRunBudget(sink_.get(), {});
  RecordSubagentLifecycle(sink_.get(), {});
  RecordTurnCompletion(sink_.get());
  RecordWorkspaceMutation(sink_.get(), {});
  EXPECT_EQ(recorder_->Size(), 13u);
}

TEST_F(CoalescerTest, CheckedPieceIsDeliveredAloneWithTheInnerVerdict) {
  struct Refusing : RecordingSink, CheckedSink {
    base::Result<void> EmitChecked(const Event& e) override {
      Emit(e);
      if (e.Text == "bad") return base::Fail(Refused);
      return {};
    }
    base::Error Refused = base::New("refused");
  };
  auto inner = std::make_shared<Refusing>();
  std::shared_ptr<Sink> sink = Coalesce(inner, kCoalesceWindow, clock_);
  auto* checked = dynamic_cast<CheckedSink*>(sink.get());
  ASSERT_NE(checked, nullptr);
  sink->Emit(Text("warm"));
  sink->Emit(Text("pending"));
  EXPECT_EQ(quillmar::testing::ErrorOf(checked->EmitChecked(Text("bad"))), inner->Refused);
  EXPECT_FALSE(quillmar::testing::ErrorOf(checked->EmitChecked(Text("good"))));
  EXPECT_THAT(Summary(*inner), ::testing::ElementsAre("text/executor:warm", "text/executor:pending",
                                                      "text/executor:bad", "text/executor:good"));
}

TEST_F(CoalescerTest, MergeReachingTheFlushSizeIsQueuedAtOnce) {
  Warm();
  sink_->Emit(Text(std::string(kCoalesceFlushBytes - 1, 'a')));
  EXPECT_EQ(recorder_->Size(), 1u) << "16383 bytes are still held";
  sink_->Emit(Text("b"));
  ASSERT_EQ(recorder_->Size(), 2u) << "16384 bytes go out without waiting for the timer";
  EXPECT_EQ(recorder_->Events()[1].Text.size(), kCoalesceFlushBytes);

  // The next merge starts empty and has a timer of its own.
  sink_->Emit(Text("c"));
  EndWindow(3);
  EXPECT_EQ(recorder_->Events()[2].Text, "c");
}

TEST_F(CoalescerTest, DestroyingTheCoalescerDeliversWhatItHolds) {
  Warm();
  sink_->Emit(Text("held"));
  sink_.reset();
  EXPECT_THAT(Summary(*recorder_),
              ::testing::ElementsAre("text/executor:warm", "text/executor:held"));
  clock_.Advance(kCoalesceWindow);  // the stopped timer does nothing
  EXPECT_EQ(recorder_->Size(), 2u);
}

TEST_F(CoalescerTest, AbsentInnerSinkGivesTheNoopSink) {
  EXPECT_EQ(Coalesce(nullptr, kCoalesceWindow, clock_), NoopSink());
}

TEST_F(CoalescerTest, SlowInnerSinkDoesNotHoldUpTheClock) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> delivered{0};
  auto inner = std::make_shared<FuncSink>([&](const Event& e) {
    if (e.Text == "slow") released.wait();
    delivered.fetch_add(1);
  });
  std::shared_ptr<Sink> sink = Coalesce(inner, kCoalesceWindow, clock_);
  sink->Emit(Text("warm"));
  sink->Emit(Text("slow"));
  clock_.Advance(kCoalesceWindow);  // returns although the delivery blocks
  EXPECT_EQ(delivered.load(), 1);
  release.set_value();
  sink.reset();  // waits for the delivery task
  EXPECT_EQ(delivered.load(), 2);
}

// ---- re-entrant emits ------------------------------------------------------

TEST(CoalescerReentryTest, InnerSinkMayEmitIntoTheSameCoalescer) {
  base::FakeClock clock;
  std::vector<std::string> seen;
  std::shared_ptr<Sink> self;
  auto inner = std::make_shared<FuncSink>([&](const Event& e) {
    seen.push_back(e.Text);
    if (e.Text == "tool") {
      Event notice;
      notice.Kind = Kind::kNotice;
      notice.Text = "nested";
      self->Emit(notice);  // queued behind this delivery, no deadlock
      seen.push_back("after nested emit");
    }
  });
  self = Coalesce(inner, kCoalesceWindow, clock);
  Event tool;
  tool.Kind = Kind::kToolResult;
  tool.Text = "tool";
  self->Emit(tool);
  EXPECT_THAT(seen, ::testing::ElementsAre("tool", "after nested emit", "nested"));
  self.reset();
}

TEST(CoalescerReentryTest, CheckedEmitFromInsideADeliveryIsRefusedNotHung) {
  base::FakeClock clock;
  std::shared_ptr<Sink> self;
  base::Error nested_result;
  std::vector<std::string> seen;
  auto inner = std::make_shared<FuncSink>([&](const Event& e) {
    seen.push_back(e.Text);
    if (e.Text == "outer") {
      nested_result = quillmar::testing::ErrorOf(EmitChecked(self.get(), Text("inner")));
    }
  });
  self = Coalesce(inner, kCoalesceWindow, clock);
  Event outer;
  outer.Kind = Kind::kNotice;
  outer.Text = "outer";
  EXPECT_FALSE(quillmar::testing::ErrorOf(EmitChecked(self.get(), outer)));
  EXPECT_EQ(nested_result, kErrCheckedEmitInsideDelivery);
  EXPECT_THAT(seen, ::testing::ElementsAre("outer"));
  self.reset();
}

// ---- load --------------------------------------------------------------------

// Many producers, each its own source, mixing merged pieces, ordinary events,
// checked pieces and audit records, against the real clock with a window
// short enough that timer flushes race the producers' own flushes all the
// time. Every source's text must arrive whole and in order.
TEST(CoalescerLoadTest, ManyProducersKeepPerSourceOrderAndLoseNothing) {
  struct Collector : Sink, CheckedSink, TurnCompletionSink {
    void Emit(const Event& e) override { Take(e); }
    base::Result<void> EmitChecked(const Event& e) override {
      Take(e);
      return {};
    }
    void RecordTurnCompletion() override {
      if (Inside.fetch_add(1) != 0) Overlaps.fetch_add(1);
      Audits.fetch_add(1);
      Inside.fetch_sub(1);
    }
    void Take(const Event& e) {
      if (Inside.fetch_add(1) != 0) Overlaps.fetch_add(1);
      // Plain members on purpose: only one delivery may run at a time.
      if (e.Kind == Kind::kText) Text[e.Source] += e.Text;
      if (e.Kind == Kind::kNotice) Text[e.Source] += "|" + e.Text + "|";
      ++Events;
      Inside.fetch_sub(1);
    }
    std::map<std::string, std::string> Text;
    int Events = 0;
    std::atomic<int> Audits{0};
    std::atomic<int> Inside{0};
    std::atomic<int> Overlaps{0};
  };
  auto collector = std::make_shared<Collector>();
  std::shared_ptr<Sink> sink =
      Coalesce(collector, std::chrono::microseconds(200), base::SystemClock());

  constexpr int kProducers = 8;
  constexpr int kPieces = 3000;
  std::vector<std::string> want(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      const std::string source = "p" + std::to_string(p);
      std::string& expected = want[p];
      for (int i = 0; i < kPieces; ++i) {
        const std::string piece = std::to_string(i) + ",";
        if (i % 97 == 0) {
          Event notice;
          notice.Kind = Kind::kNotice;
          notice.Source = source;
          notice.Text = piece;
          sink->Emit(notice);
          expected += "|" + piece + "|";
        } else if (i % 89 == 0) {
          ASSERT_FALSE(quillmar::testing::ErrorOf(EmitChecked(sink.get(), Text(piece, source))));
          expected += piece;
        } else {
          sink->Emit(Text(piece, source));
          expected += piece;
        }
        if (i % 101 == 0) RecordTurnCompletion(sink.get());
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  for (std::thread& t : producers) t.join();
  sink.reset();  // delivers what is still held

  EXPECT_EQ(collector->Overlaps.load(), 0);
  EXPECT_EQ(collector->Audits.load(), kProducers * ((kPieces + 100) / 101));
  for (int p = 0; p < kProducers; ++p) {
    const std::string source = "p" + std::to_string(p);
    EXPECT_EQ(collector->Text[source], want[p]) << source;
  }
}

}  // namespace
}  // namespace quillmar::event
