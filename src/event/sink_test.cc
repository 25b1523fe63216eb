#include "event/sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "event/audit_forwarder.h"
#include "event/testing/recording_sink.h"
#include "testing/error_of.h"

namespace quillmar::event {
namespace {

using testing::RecordingSink;

// A sink that implements Sink only.
class PlainSink : public Sink {
 public:
  void Emit(const Event&) override { ++Emits; }
  int Emits = 0;
};

// A sink that refuses events with a given error.
class RefusingSink : public Sink, public CheckedSink {
 public:
  explicit RefusingSink(base::Error err) : err_(std::move(err)) {}
  void Emit(const Event&) override { ++Emits; }
  base::Result<void> EmitChecked(const Event&) override {
    ++Checked;
    return base::Fail(err_);
  }
  int Emits = 0;
  int Checked = 0;

 private:
  base::Error err_;
};

// Every package-level audit function, by the name of its operation.
struct AuditCall {
  std::string Name;
  std::function<void(Sink*)> Call;
};

std::vector<AuditCall> AllAuditCalls() {
  return {
      {"RecordAnchorSafetyAudit", [](Sink* s) { RecordAnchorSafetyAudit(s, {}); }},
      {"RecordCompletionReport", [](Sink* s) { RecordCompletionReport(s, {}); }},
      {"RecordContractShadow", [](Sink* s) { RecordContractShadow(s, {}); }},
      {"RecordDelegationAdmission", [](Sink* s) { RecordDelegationAdmission(s, {}); }},
      {"RecordDelegationAudit", [](Sink* s) { RecordDelegationAudit(s, {}); }},
      {"RecordMemoryRecall", [](Sink* s) { RecordMemoryRecall(s, {}); }},
      {"RecordOutcomeProgress", [](Sink* s) { RecordOutcomeProgress(s, {}); }},
      {"RecordProtocolRecovery", [](Sink* s) { RecordProtocolRecovery(s, {}); }},
      {"RecordReadinessAudit", [](Sink* s) { RecordReadinessAudit(s, {}); }},
      {"RecordRunBudget", [](Sink* s) { RecordRunBudget(s, {}); }},
      {"RecordSubagentLifecycle", [](Sink* s) { RecordSubagentLifecycle(s, {}); }},
      {"RecordTurnCompletion", [](Sink* s) { RecordTurnCompletion(s); }},
      {"RecordWorkspaceMutation", [](Sink* s) { RecordWorkspaceMutation(s, {}); }},
  };
}

TEST(EmitCheckedTest, AbsentPlainAndCheckedSinks) {
  EXPECT_FALSE(quillmar::testing::ErrorOf(EmitChecked(nullptr, Event{})));

  PlainSink plain;
  EXPECT_FALSE(quillmar::testing::ErrorOf(EmitChecked(&plain, Event{})));
  EXPECT_EQ(plain.Emits, 1);

  const base::Error refused = base::New("refused");
  RefusingSink refusing(refused);
  EXPECT_EQ(quillmar::testing::ErrorOf(EmitChecked(&refusing, Event{})), refused);
  EXPECT_EQ(refusing.Checked, 1);
  EXPECT_EQ(refusing.Emits, 0) << "a checked sink is asked once, through EmitChecked";
}

TEST(AuditFunctionsTest, ReachOnlySinksThatImplementTheInterface) {
  std::vector<AuditCall> calls = AllAuditCalls();
  ASSERT_EQ(calls.size(), 13u);

  RecordingSink recorder;
  PlainSink plain;
  for (const AuditCall& c : calls) {
    c.Call(nullptr);  // absent sink: nothing happens
    c.Call(&plain);   // sink without audit interfaces: dropped silently
    c.Call(&recorder);
  }
  EXPECT_EQ(plain.Emits, 0);
  std::vector<RecordingSink::Entry> entries = recorder.Entries();
  ASSERT_EQ(entries.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(entries[i].What, calls[i].Name);
}

TEST(AuditFunctionsTest, OneInterfaceOnlyReceivesItsOwnRecords) {
  struct BudgetOnly : Sink, RunBudgetSink {
    void Emit(const Event&) override {}
    void RecordRunBudget(const RunBudgetSample& s) override { Samples.push_back(s); }
    std::vector<RunBudgetSample> Samples;
  } sink;
  RunBudgetSample sample;
  sample.Currency = "USD";
  sample.Turn.Rounds = 3;
  for (const AuditCall& c : AllAuditCalls()) c.Call(&sink);
  RecordRunBudget(&sink, sample);
  ASSERT_EQ(sink.Samples.size(), 2u);
  EXPECT_EQ(sink.Samples[1], sample);
}

TEST(AuditForwarderTest, ForwardsEveryRecordToInner) {
  auto recorder = std::make_shared<RecordingSink>();
  struct Wrapper : Sink, AuditForwarder {
    using AuditForwarder::AuditForwarder;
    void Emit(const Event&) override {}
  } wrapper(recorder);
  for (const AuditCall& c : AllAuditCalls()) c.Call(&wrapper);
  std::vector<RecordingSink::Entry> entries = recorder->Entries();
  ASSERT_EQ(entries.size(), 13u);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].What, AllAuditCalls()[i].Name);
}

TEST(AuditForwarderTest, AbsentInnerAcceptsEverythingAndDoesNothing) {
  struct Wrapper : Sink, AuditForwarder {
    void Emit(const Event&) override {}
  } wrapper;
  for (const AuditCall& c : AllAuditCalls()) c.Call(&wrapper);  // no crash, nothing to see
  SUCCEED();
}

TEST(RecordWorkspaceMutationTest, SinkKeepsItsOwnCopyOfThePaths) {
  RecordingSink recorder;
  WorkspaceMutation mutation;
  mutation.ToolName = "edit_file";
  mutation.Paths = {"a.go", "b.go"};
  RecordWorkspaceMutation(&recorder, mutation);
  mutation.Paths[0] = "changed";
  mutation.Paths.push_back("c.go");
  ASSERT_EQ(recorder.Mutations().size(), 1u);
  EXPECT_THAT(recorder.Mutations()[0].Paths, ::testing::ElementsAre("a.go", "b.go"));
}

TEST(FuncSinkTest, CallsTheFunctionOrNothing) {
  int calls = 0;
  FuncSink sink([&](const Event& e) {
    ++calls;
    EXPECT_EQ(e.Text, "hi");
  });
  Event event;
  event.Text = "hi";
  sink.Emit(event);
  EXPECT_EQ(calls, 1);

  FuncSink empty(nullptr);
  empty.Emit(event);  // does nothing
  NoopSink()->Emit(event);
  EXPECT_EQ(NoopSink(), NoopSink()) << "one shared no-op sink";
}

}  // namespace
}  // namespace quillmar::event
