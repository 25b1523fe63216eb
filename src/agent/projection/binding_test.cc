#include "agent/projection/binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/projection/fingerprint.h"
#include "agent/projection/summary_message.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::projection {
namespace {

using transcript::Message;

std::vector<Message> Conversation(int turns) {
  std::vector<Message> list = {Message{.Role = "system", .Content = "prompt"}};
  for (int i = 1; i <= turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

class BindingTest : public ::testing::Test {
 protected:
  BindingTest() : session_(std::make_shared<session::Session>(Conversation(6))) {}

  std::unique_ptr<ProjectionBinding> Make(std::string model = "model") {
    BindingHost host{
        .Session = [this] { return session_; },
        .ResetCompactionProgress = [this] { ++progress_resets_; },
        .ClearReasoningReplayProjection = [this] { ++replay_clears_; },
    };
    return std::make_unique<ProjectionBinding>(std::move(host), "ws", std::move(model), clock_);
  }

  std::string Path() const { return dir_.Join("s1.jsonl"); }
  std::string Sidecar() const { return dir_.Join("s1.context.json"); }

  // A summary projection covering the first count messages, keyed for model.
  CompactionState Summary(int64_t count, std::string key = "ws|s1|model") {
    std::vector<Message> messages = session_->Snapshot();
    CompactionState state;
    state.SchemaVersion = 4;
    state.PromptCacheKey = std::move(key);
    state.Generation = 2;
    state.Projection.Messages = {messages[0], CompactionSummaryMessage("earlier work")};
    state.Projection.CoveredCount = count;
    state.Projection.CoveredPrefixHash = CoveredPrefixHash(messages, count);
    state.Projection.ProjectionVersion = 7;
    state.LastReceipt = ContextMaintenanceReceipt{.Status = "applied"};
    return state;
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
  std::shared_ptr<session::Session> session_;
  int progress_resets_ = 0;
  int replay_clears_ = 0;
};

TEST_F(BindingTest, TheModelSeesTheProjectionThenTheUncoveredTail) {
  ASSERT_TRUE(SaveCompactionState(Path(), Summary(11)));
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "restored");
  EXPECT_EQ(binding->CurrentProjectionVersion(), 7u);

  // The session's system prompt changed since: the model sees the new one.
  session_->SetLeadingSystemPrompt("prompt v2");
  std::vector<Message> visible = binding->ModelVisibleMessages();
  std::vector<Message> all = session_->Snapshot();
  ASSERT_EQ(visible.size(), 4u);
  EXPECT_EQ(visible[0].Content, "prompt v2");
  EXPECT_TRUE(IsCompactionSummary(visible[1]));
  EXPECT_EQ(visible[2], all[11]);
  EXPECT_EQ(visible[3], all[12]);

  // Covering the whole transcript leaves only the projection.
  ASSERT_TRUE(SaveCompactionState(Path(), Summary(13)));
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->ModelVisibleMessages().size(), 2u);

  // Binding without loading forgets it all.
  binding->SetCacheState("warm");
  binding->BindSessionPath(Path(), false);
  EXPECT_EQ(binding->CheckpointState(), "none");
  EXPECT_EQ(binding->CacheState(), "unknown");
  EXPECT_EQ(binding->ModelVisibleMessages(), session_->Snapshot());
  EXPECT_GE(progress_resets_, 1);
}

TEST_F(BindingTest, AForeignKeyIsKeptOnlyWhileTheCoveredPrefixMatches) {
  ASSERT_TRUE(SaveCompactionState(Path(), Summary(5, "ws|s1|old-model")));
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "restored");
  EXPECT_EQ(binding->State().PromptCacheKey, "ws|s1|model");
  auto saved = LoadCompactionState(Path());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->State.PromptCacheKey, "ws|s1|model") << "re-saved with the current key";

  // The same foreign sidecar over a changed prefix is ignored, and left on
  // disk as it was.
  CompactionState stale = Summary(5, "ws|s1|old-model");
  stale.Projection.CoveredPrefixHash = "00000000000000000000000000000000";
  ASSERT_TRUE(SaveCompactionState(Path(), stale));
  const std::string before = testing::ReadFile(Sidecar());
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "none");
  EXPECT_EQ(binding->State(), CompactionState{});
  EXPECT_EQ(testing::ReadFile(Sidecar()), before);
}

TEST_F(BindingTest, ABlockedInputIsRememberedWithoutAProjection) {
  CompactionState blocked;
  blocked.SchemaVersion = 4;
  blocked.PromptCacheKey = "ws|s1|model";
  blocked.BlockedInputHash = "input";
  blocked.BlockedReason = "summary too large";
  ASSERT_TRUE(SaveCompactionState(Path(), blocked));
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "none");
  EXPECT_EQ(binding->State().BlockedInputHash, "input");

  for (const char* key : {"", "ws|s1|other"}) {
    blocked.PromptCacheKey = key;
    ASSERT_TRUE(SaveCompactionState(Path(), blocked));
    binding->BindSessionPath(Path(), true);
    EXPECT_EQ(binding->State().BlockedInputHash, "") << "key " << key;
  }
}

TEST_F(BindingTest, AStaleProjectionKeepsItsBookkeeping) {
  CompactionState state = Summary(5);
  state.Projection.CoveredPrefixHash = "00000000000000000000000000000000";
  ASSERT_TRUE(SaveCompactionState(Path(), state));
  const std::string before = testing::ReadFile(Sidecar());
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "none");
  EXPECT_TRUE(binding->State().Projection.Messages.empty());
  EXPECT_EQ(binding->State().Generation, 2u);
  EXPECT_TRUE(binding->State().LastReceipt.has_value());
  EXPECT_EQ(testing::ReadFile(Sidecar()), before) << "the file waits for the next save";
}

TEST_F(BindingTest, ADamagedSidecarIsDeleted) {
  dir_.WriteFile("s1.context.json", "{\"schema_version\": 4, \"projection\": {");
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  EXPECT_EQ(binding->CheckpointState(), "none");
  EXPECT_FALSE(std::filesystem::exists(Sidecar()));
  EXPECT_EQ(binding->ModelVisibleMessages(), session_->Snapshot());
}

TEST_F(BindingTest, InvalidationDropsOnlyStaleProjections) {
  ASSERT_TRUE(SaveCompactionState(Path(), Summary(5)));
  auto binding = Make();
  binding->BindSessionPath(Path(), true);
  binding->SetCacheState("warm");
  const int resets = progress_resets_;

  session_->Add(Message{.Role = "user", .Content = "more"});
  binding->InvalidateProjectionIfStale();
  EXPECT_EQ(binding->ModelVisibleMessages().size(), 2u + 9u);
  EXPECT_TRUE(std::filesystem::exists(Sidecar()));
  EXPECT_EQ(replay_clears_, 1);

  std::vector<Message> truncated = session_->Snapshot();
  truncated.resize(3);
  session_->Rewrite(truncated, "rewind");
  binding->InvalidateProjectionIfStale();
  EXPECT_EQ(binding->ModelVisibleMessages(), truncated);
  EXPECT_FALSE(std::filesystem::exists(Sidecar()));
  EXPECT_EQ(binding->CacheState(), "warm") << "dropping the projection keeps the cache state";
  EXPECT_EQ(binding->CheckpointState(), "restored");
  EXPECT_EQ(progress_resets_, resets + 1);
}

TEST_F(BindingTest, CacheStateIsOneOfThree) {
  auto binding = Make();
  EXPECT_EQ(binding->CacheState(), "unknown");
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"cold", "cold"}, {"warm", "warm"}, {"hot", "unknown"}, {"", "unknown"}}) {
    binding->SetCacheState(in);
    EXPECT_EQ(binding->CacheState(), want) << in;
    EXPECT_EQ(binding->State().LastCacheState, want) << in;
  }
  EXPECT_EQ(binding->State().SchemaVersion, 4);
  EXPECT_EQ(binding->State().UpdatedAt, clock_.Now());
}

TEST(CoalesceProjectionUserRunsTest, MergesUserRuns) {
  Message summary = CompactionSummaryMessage("s");
  struct Case {
    const char* Name;
    std::vector<Message> In;
    std::vector<std::string> Contents;
  };
  const Case cases[] = {
      {"single", {Message{.Role = "user", .Content = "a"}}, {"a"}},
      {"trailing newline dropped",
       {Message{.Role = "user", .Content = "first\n"},
        Message{.Role = "user", .Content = "second"}},
       {"first\n\nsecond"}},
      {"summary goes first",
       {Message{.Role = "user", .Content = "mine"}, summary},
       {summary.Content + "\n\nmine"}},
      {"summary then text keeps order",
       {summary, Message{.Role = "user", .Content = "mine"}},
       {summary.Content + "\n\nmine"}},
      {"assistant between",
       {Message{.Role = "user", .Content = "a"}, Message{.Role = "assistant", .Content = "b"},
        Message{.Role = "user", .Content = "c"}},
       {"a", "b", "c"}},
      {"three in a row",
       {Message{.Role = "user", .Content = "a"}, Message{.Role = "user", .Content = "b\n\n"},
        Message{.Role = "user", .Content = "c"}},
       {"a\n\nb\n\nc"}},
  };
  for (const Case& c : cases) {
    std::vector<Message> out = CoalesceProjectionUserRuns(c.In);
    std::vector<std::string> contents;
    for (const Message& m : out) contents.push_back(m.Content);
    EXPECT_EQ(contents, c.Contents) << c.Name;
  }
  std::vector<Message> merged = CoalesceProjectionUserRuns(
      {Message{.Role = "user", .Content = "a", .Images = {"i1"}, .Name = "kept"},
       Message{.Role = "user", .Content = "b", .Images = {"i2"}, .Name = "dropped"}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].Images, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(merged[0].Name, "kept");
}

}  // namespace
}  // namespace quillmar::agent::projection
