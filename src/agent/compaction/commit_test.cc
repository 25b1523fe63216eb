#include "agent/compaction/commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/projection/fingerprint.h"
#include "agent/projection/summary_message.h"
#include "event/testing/recording_sink.h"
#include "fileutil/replace_hooks.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::compaction {
namespace {

namespace fs = std::filesystem;
using projection::CompactionState;
using transcript::Message;

std::vector<Message> Conversation(int turns) {
  std::vector<Message> list = {Message{.Role = "system", .Content = "prompt"}};
  for (int i = 1; i <= turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

// An agent's side of a commit: its session, projection binding and
// maintenance outcomes, over a transcript path under root.
struct Agent {
  Agent(const std::string& root, const base::Clock& clock,
        fileutil::FileOps& ops = fileutil::DefaultFileOps())
      : session(std::make_shared<session::Session>(Conversation(4))),
        binding(projection::BindingHost{.Session = [this] { return session; }}, "ws", "model",
                clock, ops),
        outcomes(binding, progress, MaintenanceHost{.Sink = &sink}, clock) {
    if (!root.empty()) binding.BindSessionPath(root + "/sessions/s1.jsonl", true);
  }

  // A commit folding the first covered messages of the current transcript
  // into one summary, started from the binding's current state.
  SummaryCommit Folding(int64_t covered, std::string summary, std::string trigger = "pressure") {
    session::VersionedSnapshot snapshot = session->SnapshotWithVersion();
    CompactionState state = binding.State();
    SummaryCommit commit{
        .Source = snapshot.Messages,
        .TranscriptVersion = snapshot.Version,
        .ProjectionMessages = {snapshot.Messages[0],
                               projection::CompactionSummaryMessage(summary)},
        .SourceProjectionVersion = state.Projection.ProjectionVersion,
        .Generation = state.Generation,
        .TurnCreatedAt = 77,
        .Trigger = std::move(trigger),
        .SummaryText = summary,
        .ViewInputHash = "in-" + summary,
        .ViewOutputHash = "out-" + summary,
        .SourceTokens = 1000,
        .ProjectionTokens = 400,
        .CoveredCount = covered,
    };
    return commit;
  }

  event::testing::RecordingSink sink;
  std::shared_ptr<session::Session> session;
  CompactionProgress progress;
  projection::ProjectionBinding binding;
  MaintenanceOutcomes outcomes;
};

class CommitTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("sessions/s1.jsonl"); }
  testing::TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(CommitTest, InstallsPersistsAndAnnouncesTheProjection) {
  Agent agent(dir_.Path().string(), clock_);
  const SummaryCommit commit = agent.Folding(5, "earlier work");
  auto installed = CommitSummaryProjection(agent.outcomes, commit);
  ASSERT_TRUE(installed) << installed.error().Message();

  const CompactionState state = agent.binding.State();
  EXPECT_EQ(state, *installed);
  EXPECT_EQ(agent.binding.CheckpointState(), "applied");
  EXPECT_EQ(state.Generation, 1u);
  EXPECT_EQ(state.Projection.ProjectionVersion, 1u);
  EXPECT_EQ(state.Projection.CoveredPrefixHash, projection::CoveredPrefixHash(commit.Source, 5));
  ASSERT_TRUE(state.LastReceipt);
  EXPECT_EQ(state.LastReceipt->OperationId, "summary-1-out-earlier work");
  EXPECT_EQ(state.LastReceipt->SavedTokens, 600);
  EXPECT_TRUE(state.LastReceipt->CacheBreak);
  EXPECT_EQ(agent.progress.LastTurn.load(), 77);

  // The model now sees the summary, then the uncovered tail.
  std::vector<Message> visible = agent.binding.ModelVisibleMessages();
  ASSERT_EQ(visible.size(), 2u + 4u);
  EXPECT_TRUE(projection::IsCompactionSummary(visible[1]));
  EXPECT_EQ(visible[2], commit.Source[5]);

  std::vector<event::Event> events = agent.sink.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, event::Kind::kContextMaintenance);
  EXPECT_EQ(events[0].Maintenance->Status, "applied");
  EXPECT_EQ(events[0].Maintenance->ProjectionVersion, 1u);

  // Another agent opening the session restores the same projection.
  Agent reopened(dir_.Path().string(), clock_);
  EXPECT_EQ(reopened.binding.CheckpointState(), "restored");
  EXPECT_EQ(reopened.binding.State().Projection, state.Projection);
}

TEST_F(CommitTest, ACommitBuiltFromScratchCarriesNothingOver) {
  CompactionState previous;
  previous.LastCacheState = "warm";
  previous.BlockedInputHash = "h";
  previous.BlockedReason = "r";
  previous.NativeContextEditingAccepted = true;
  previous.LastCompactionCost = 1.5;
  Agent agent("", clock_);
  agent.binding.InstallCommittedState(previous);
  SummaryCommit commit = agent.Folding(3, "s");
  commit.ProjectionTokens = 2000;  // not smaller
  CompactionState state = SummaryProjectionState(commit, "key", clock_.Now());
  EXPECT_TRUE(state.LastCacheState.empty());
  EXPECT_TRUE(state.BlockedInputHash.empty());
  EXPECT_FALSE(state.NativeContextEditingAccepted);
  EXPECT_EQ(state.LastCompactionCost, 0);
  EXPECT_EQ(state.LastReceipt->SavedTokens, 0);
  EXPECT_EQ(state.PromptCacheKey, "key");
}

TEST_F(CommitTest, RefusesWhenTheConversationOrStateMoved) {
  struct Case {
    const char* name;
    std::function<void(Agent&, SummaryCommit&)> move;
  };
  const Case cases[] = {
      {"a message was appended",
       [](Agent& a, SummaryCommit&) {
         a.session->Add(Message{.Role = "user", .Content = "more"});
       }},
      {"the transcript was rewritten in place",
       [](Agent&, SummaryCommit& c) { c.Source[3].Content = "edited"; }},
      {"another compaction committed first",
       [](Agent& a, SummaryCommit&) {
         ASSERT_TRUE(CommitSummaryProjection(a.outcomes, a.Folding(3, "first")));
       }},
      {"a refusal was recorded since",
       [](Agent& a, SummaryCommit&) { a.outcomes.Record("h", "", "", "failed", "r"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent(dir_.Path().string(), clock_);
    SummaryCommit commit = agent.Folding(5, "late");
    c.move(agent, commit);
    const CompactionState before = agent.binding.State();
    const size_t events_before = agent.sink.Events().size();
    auto installed = CommitSummaryProjection(agent.outcomes, commit);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(base::Is(installed.error(), kErrCompressConversationChanged))
        << installed.error().Message();
    EXPECT_EQ(agent.binding.State(), before);
    EXPECT_EQ(agent.sink.Events().size(), events_before);
    Agent reopened(dir_.Path().string(), clock_);
    EXPECT_EQ(reopened.binding.State().LastReceipt, before.LastReceipt);
    fs::remove_all(dir_.Path() / "sessions");
  }
}

TEST_F(CommitTest, WithoutAPathTheCommitStaysInMemory) {
  Agent agent("", clock_);
  ASSERT_TRUE(CommitSummaryProjection(agent.outcomes, agent.Folding(5, "s")));
  EXPECT_EQ(agent.binding.CurrentProjectionVersion(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

TEST_F(CommitTest, OnlyAutomaticCommitsMarkTheTurn) {
  for (const char* trigger : {"manual", "pressure", "tool"}) {
    SCOPED_TRACE(trigger);
    Agent agent("", clock_);
    SummaryCommit commit = agent.Folding(5, "s", trigger);
    ASSERT_TRUE(CommitSummaryProjection(agent.outcomes, commit));
    EXPECT_EQ(agent.progress.LastTurn.load(), std::string_view(trigger) == "manual" ? 0 : 77);
  }
}

class CommitDurabilityTest : public CommitTest {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  }
};

TEST_F(CommitDurabilityTest, AFailedWriteRestoresThePreviousProjectionExactly) {
  CompactionState committed;
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        Agent first(dir_.Path().string(), clock_);
        auto installed = CommitSummaryProjection(first.outcomes, first.Folding(3, "old"));
        ASSERT_TRUE(installed);
        committed = *installed;
      },
      [&](testing::fsfault::FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        // Loading reads without the file operations: the fault waits for
        // the commit.
        Agent agent(dir_.Path().string(), clock_, ops);
        ASSERT_EQ(agent.binding.State(), committed);
        auto installed = CommitSummaryProjection(agent.outcomes, agent.Folding(7, "new"));
        Agent reopened(dir_.Path().string(), clock_);
        if (installed) {
          EXPECT_EQ(agent.binding.State(), *installed);
          EXPECT_EQ(reopened.binding.State().Projection, installed->Projection);
          return;
        }
        EXPECT_TRUE(ops.Fired()) << installed.error().Message();
        EXPECT_TRUE(installed.error().Message().starts_with("persist projection: "))
            << installed.error().Message();
        EXPECT_EQ(agent.binding.State(), committed);
        EXPECT_EQ(agent.binding.CheckpointState(), "restored");
        EXPECT_EQ(agent.progress.LastTurn.load(), 0);
        EXPECT_TRUE(agent.sink.Events().empty());
        EXPECT_EQ(reopened.binding.State().Projection.ProjectionVersion, 1u);
      });
}

TEST_F(CommitDurabilityTest, APowerCutLeavesTheOldOrTheNewProjection) {
  CompactionState old_state;
  CompactionState new_state;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        Agent first(dir_.Path().string(), clock_);
        auto installed = CommitSummaryProjection(first.outcomes, first.Folding(3, "old"));
        ASSERT_TRUE(installed);
        old_state = *installed;
      },
      [&](testing::fsfault::PowerCutFileOps& ops) {
        Agent agent(dir_.Path().string(), clock_, ops);
        auto installed = CommitSummaryProjection(agent.outcomes, agent.Folding(7, "new"));
        if (installed) new_state = *installed;
      },
      [&](const testing::fsfault::CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        Agent reopened(after.Path().string(), clock_);
        const projection::ContextProjection restored = reopened.binding.State().Projection;
        const bool is_old = restored == old_state.Projection;
        const bool is_new = new_state.Projection.ProjectionVersion == 2 &&
                            restored == new_state.Projection;
        EXPECT_TRUE(is_old || is_new) << "restored version " << restored.ProjectionVersion;
      });
}

}  // namespace
}  // namespace quillmar::agent::compaction
