#include "event/sync_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "event/testing/recording_sink.h"
#include "testing/error_of.h"

namespace quillmar::event {
namespace {

using testing::RecordingSink;

// Counts calls that overlap another call in progress.
class OverlapSink : public Sink, public AllAuditSinks {
 public:
  void Emit(const Event&) override { Enter(); }
  void RecordAnchorSafetyAudit(const AnchorSafetyAudit&) override { Enter(); }
  void RecordCompletionReport(const CompletionReportAudit&) override { Enter(); }
  void RecordContractShadow(const ContractShadowAudit&) override { Enter(); }
  void RecordDelegationAdmission(const DelegationAdmissionAudit&) override { Enter(); }
  void RecordDelegationAudit(const auditrecord::DelegationAudit&) override { Enter(); }
  void RecordMemoryRecall(const MemoryRecallAudit&) override { Enter(); }
  void RecordOutcomeProgress(const auditrecord::OutcomeSample&) override { Enter(); }
  void RecordProtocolRecovery(const ProtocolRecoveryAudit&) override { Enter(); }
  void RecordReadinessAudit(const auditrecord::ReadinessAudit&) override { Enter(); }
  void RecordRunBudget(const RunBudgetSample&) override { Enter(); }
  void RecordSubagentLifecycle(const SubagentLifecycleInfo&) override { Enter(); }
  void RecordTurnCompletion() override { Enter(); }
  void RecordWorkspaceMutation(const WorkspaceMutation&) override { Enter(); }

  std::atomic<int> Calls{0};
  std::atomic<int> Overlaps{0};

 private:
  void Enter() {
    if (inside_.fetch_add(1) != 0) Overlaps.fetch_add(1);
    // Unsynchronised on purpose: ThreadSanitizer reports a race here if two
    // calls ever run at once.
    plain_counter_ = plain_counter_ + 1;
    std::this_thread::yield();
    Calls.fetch_add(1);
    inside_.fetch_sub(1);
  }
  std::atomic<int> inside_{0};
  int plain_counter_ = 0;
};

TEST(SyncTest, AbsentSinkGivesTheNoopSink) {
  std::shared_ptr<Sink> sink = Sync(nullptr);
  EXPECT_EQ(sink, NoopSink());
  sink->Emit(Event{});
  RecordTurnCompletion(sink.get());
  EXPECT_FALSE(quillmar::testing::ErrorOf(EmitChecked(sink.get(), Event{})));
}

TEST(SyncTest, ManyTasksNeverOverlapInTheInnerSink) {
  auto inner = std::make_shared<OverlapSink>();
  std::shared_ptr<Sink> sink = Sync(inner);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if ((i + t) % 3 == 0) {
          RecordRunBudget(sink.get(), {});
        } else {
          sink->Emit(Event{});
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(inner->Calls.load(), kThreads * kPerThread);
  EXPECT_EQ(inner->Overlaps.load(), 0);
}

TEST(SyncTest, KeepsEachProducersOrder) {
  auto recorder = std::make_shared<RecordingSink>();
  std::shared_ptr<Sink> sink = Sync(recorder);
  constexpr int kThreads = 6;
  constexpr int kPerThread = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Event e;
        e.Kind = Kind::kNotice;
        e.Source = std::to_string(t);
        e.Sequence = static_cast<uint64_t>(i);
        sink->Emit(e);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<uint64_t> next(kThreads, 0);
  std::vector<Event> events = recorder->Events();
  ASSERT_EQ(events.size(), size_t{kThreads * kPerThread});
  for (const Event& e : events) {
    const int source = std::stoi(e.Source);
    EXPECT_EQ(e.Sequence, next[source]) << "source " << source;
    next[source] = e.Sequence + 1;
  }
}

TEST(SyncTest, InnerWithoutAuditInterfacesDropsRecordsAndPassesEvents) {
  struct Plain : Sink {
    void Emit(const Event&) override { ++Emits; }
    int Emits = 0;
  };
  auto inner = std::make_shared<Plain>();
  std::shared_ptr<Sink> sink = Sync(inner);
  RecordTurnCompletion(sink.get());
  RecordWorkspaceMutation(sink.get(), {});
  sink->Emit(Event{});
  EXPECT_EQ(inner->Emits, 1);
}

TEST(SyncTest, IsNotCheckedAndHidesTheInnerVerdict) {
  struct Refusing : Sink, CheckedSink {
    void Emit(const Event&) override { ++Emits; }
    base::Result<void> EmitChecked(const Event&) override { return base::Failf("refused"); }
    int Emits = 0;
  };
  auto inner = std::make_shared<Refusing>();
  std::shared_ptr<Sink> sink = Sync(inner);
  EXPECT_EQ(dynamic_cast<CheckedSink*>(sink.get()), nullptr);
  EXPECT_FALSE(quillmar::testing::ErrorOf(EmitChecked(sink.get(), Event{})));
  EXPECT_EQ(inner->Emits, 1);
}

TEST(SyncTest, InnerEmittingBackOnItsOwnThreadNestsInsteadOfDeadlocking) {
  struct Echo : Sink {
    void Emit(const Event& e) override {
      Texts.push_back(e.Text);
      if (e.Text == "first" && Self) Self->Emit(Event{.Kind = Kind::kNotice, .Text = "echo"});
    }
    std::shared_ptr<Sink> Self;
    std::vector<std::string> Texts;
  };
  auto inner = std::make_shared<Echo>();
  std::shared_ptr<Sink> sink = Sync(inner);
  inner->Self = sink;
  sink->Emit(Event{.Kind = Kind::kNotice, .Text = "first"});
  inner->Self.reset();  // break the cycle
  EXPECT_EQ(inner->Texts, (std::vector<std::string>{"first", "echo"}));
}

}  // namespace
}  // namespace quillmar::event
