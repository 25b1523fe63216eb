#include "agent/compaction/fold_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/compaction/estimate.h"
#include "agent/compaction/maintenance.h"

namespace quillmar::agent::compaction {
namespace {

using transcript::Message;

Message System() { return Message{.Role = "system", .Content = "prompt"}; }
Message User(size_t n, int64_t created = 0) {
  return Message{.Role = "user", .Content = std::string(n, 'u'), .CreatedAt = created};
}
Message Assistant(size_t n) { return Message{.Role = "assistant", .Content = std::string(n, 'a')}; }
Message Calls(std::vector<std::string> ids) {
  Message m{.Role = "assistant"};
  for (std::string& id : ids) {
    m.ToolCalls.push_back(transcript::ToolCall{.Id = id, .Name = "read_file", .Arguments = "{}"});
  }
  return m;
}
Message Result(std::string id, size_t n) {
  return Message{.Role = "tool", .Content = std::string(n, 'r'), .ToolCallId = std::move(id)};
}

FoldPlanInputs Window(int64_t window) {
  return FoldPlanInputs{.Budget = BudgetInputs{.ContextWindow = window}};
}

TEST(TailStartTest, Cases) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    int64_t budget;
    size_t min_count;
    size_t want;
  };
  const Case cases[] = {
      // With 0.25 tokens per byte, a 40-byte message costs 10.
      {"everything fits but the first message", {System(), User(40), Assistant(40), User(40)}, 1000,
       0, 2},
      {"the tail stops at the message that does not fit",
       {System(), User(40), Assistant(40), User(40), Assistant(40)}, 25, 0, 3},
      {"a minimum count takes messages over budget",
       {System(), User(40), Assistant(40), User(40), Assistant(40)}, 5, 2, 3},
      {"a tail never begins with tool results",
       {System(), User(40), Calls({"a", "b"}), Result("a", 400), Result("b", 40)}, 15, 0, 2},
      {"one message after the prompt stays as the tail", {System(), User(40)}, 1000, 0, 1},
      {"nothing after the prompt", {System()}, 1000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TailStart(c.messages, 1, c.budget, c.min_count, 0.25), c.want);
  }
}

TEST(CalibratedTokensPerByteTest, OnlyPlausibleRatiosCount) {
  EXPECT_DOUBLE_EQ(CalibratedTokensPerByte(300, 1000), 0.3);
  EXPECT_DOUBLE_EQ(CalibratedTokensPerByte(50, 1000), 0.25);    // 0.05 is not above
  EXPECT_DOUBLE_EQ(CalibratedTokensPerByte(2000, 1000), 0.25);  // 2 is not below
  EXPECT_DOUBLE_EQ(CalibratedTokensPerByte(10, 0), 0.25);
}

TEST(PlanFoldRegionTest, Cases) {
  // A window of 1000 keeps a tail of 160 tokens.
  std::vector<Message> chat = {System()};
  for (int i = 0; i < 6; ++i) {
    chat.push_back(User(100));
    chat.push_back(Assistant(100));
  }
  std::vector<Message> active_turn = chat;
  active_turn[5].CreatedAt = 99;  // a user message
  // The call does not fit the calibrated tail but its result does.
  std::vector<Message> tool_tail = {System(), User(100), Assistant(100), User(100),
                                    Calls({"a"}), Result("a", 636)};
  struct Case {
    const char* name;
    std::vector<Message> messages;
    FoldPlanInputs in;
    bool force;
    FoldRegion want;
  };
  FoldPlanInputs strict = Window(1000);
  strict.StrictAlternatingRoles = true;
  FoldPlanInputs in_turn = Window(1000);
  in_turn.ActiveTurnCreatedAt = 99;
  const Case cases[] = {
      {"no fold of a lone prompt", {System(), User(100)}, Window(1000), false, {0, 0, false}},
      {"the local estimate shortens the tail", chat, Window(1000), false, {1, 12, true}},
      // The calibrated walk alone keeps six 100-byte messages (150 tokens).
      {"strict roles leave it to the calibrated walk", chat, strict, false, {1, 7, true}},
      {"force shortens the tail even with strict roles", chat, strict, true, {1, 12, true}},
      {"the active turn is never folded", active_turn, in_turn, true, {1, 5, true}},
      {"a tool result stays with its call", tool_tail, strict, false, {1, 4, true}},
      // The local estimate finds the result alone over budget: all folds.
      {"the local estimate moves past results", tool_tail, Window(1000), false, {1, 6, true}},
      {"without a window everything folds", chat, FoldPlanInputs{}, false, {1, 13, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanFoldRegion(c.messages, c.in, c.force), c.want);
  }
}

// Random conversations of user turns, tool rounds and answers: no plan ever
// ends between a call and its results or inside the active turn.
TEST(PlanFoldRegionTest, NeverSplitsAToolCallFromItsResults) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Message> messages = {System()};
    int64_t active = 0;
    const int turns = 1 + static_cast<int>(random() % 8);
    for (int t = 0; t < turns; ++t) {
      messages.push_back(User(1 + random() % 300, t + 1));
      for (int r = static_cast<int>(random() % 3); r > 0; --r) {
        std::vector<std::string> ids;
        for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k) {
          ids.push_back(std::to_string(messages.size()) + "-" + std::to_string(k));
        }
        messages.push_back(Calls(ids));
        for (const std::string& id : ids) messages.push_back(Result(id, random() % 600));
      }
      messages.push_back(Assistant(random() % 300));
    }
    if (random() % 2 == 0) active = turns;
    FoldPlanInputs in = Window(200 + static_cast<int64_t>(random() % 3000));
    in.ActiveTurnCreatedAt = active;
    in.StrictAlternatingRoles = random() % 2 == 0;
    const bool force = random() % 2 == 0;
    const FoldRegion region = PlanFoldRegion(messages, in, force);
    SCOPED_TRACE(round);
    if (!region.Ok) continue;
    ASSERT_LT(region.Start, region.End);
    if (region.End < messages.size()) EXPECT_NE(messages[region.End].Role, "tool");
    for (size_t k = region.Start; k < region.End; ++k) {
      EXPECT_FALSE(active != 0 && messages[k].CreatedAt == active) << k;
    }
  }
}

TEST(PartitionFoldTest, KeepsOnlyTheNewestSessionContext) {
  auto ctx = [](const Message& m) { return m.Content.starts_with("<ctx"); };
  Message c1{.Role = "user", .Content = "<ctx 1>"};
  Message c2{.Role = "user", .Content = "<ctx 2>"};
  Message c3{.Role = "user", .Content = "<ctx 3>"};
  Message local{.Role = "assistant", .Content = "note", .LocalOnly = true};
  Message asked{.Role = "user", .Origin = "user", .Content = "please fix it"};
  const std::vector<Message> visible = {System(), c1, asked, c2, Assistant(5), c3, local, User(3)};
  const int64_t latest = LatestSessionContextIndex(visible, ctx);
  EXPECT_EQ(latest, 5);
  const std::vector<Message> fold(visible.begin() + 1, visible.begin() + 7);
  FoldPartition part = PartitionFoldForProjection(fold, 1, latest, ctx);
  ASSERT_EQ(part.Kept.size(), 1u);
  EXPECT_EQ(part.Kept[0].Content, "<ctx 3>");
  ASSERT_EQ(part.Summarized.size(), 2u);
  EXPECT_EQ(part.Summarized[0].Content, "please fix it");
  EXPECT_EQ(part.UserSummarized, 1);
  EXPECT_EQ(part.UserKept, 0);

  // When the newest lies after the fold, every context block is dropped.
  part = PartitionFoldForProjection(fold, 1, 9, ctx);
  EXPECT_TRUE(part.Kept.empty());
  EXPECT_EQ(LatestSessionContextIndex(visible, nullptr), -1);
}

// The summary request estimate of these tests: the fold's local estimate.
int64_t FoldTokens(const std::vector<Message>& fold, std::string_view) {
  return EstimateMessagesTokens(fold);
}

TEST(SafeSummaryPrefixTest, Cases) {
  // A shared window of 1000 leaves a summary prompt of 232 tokens.
  BudgetInputs shared{.ContextWindow = 1000, .WindowMode = provider::ContextWindowMode::kShared};
  BudgetInputs independent = shared;
  independent.WindowMode = provider::ContextWindowMode::kIndependent;
  BudgetInputs tiny = shared;
  tiny.ContextWindow = 700;  // no room at all
  const std::vector<Message> chat = {System(),     User(100),       Assistant(100),
                                     Calls({"a"}), Result("a", 100), Result("a", 10),
                                     Assistant(50)};
  struct Case {
    const char* name;
    BudgetInputs budget;
    size_t start, end, want;
  };
  const Case cases[] = {
      {"all fits", shared, 1, 3, 3},
      // [1,4) fits, [1,5) does not; 4 would leave a result first in the tail.
      {"cut to what fits, never before a tool result", shared, 1, 7, 3},
      {"the call and its results fit", shared, 3, 7, 7},
      {"no room", tiny, 1, 7, 1},
      {"no limit with an independent output window", independent, 1, 7, 7},
      {"an empty range is kept", shared, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaximumSafeSummaryPrefixEnd(chat, c.start, c.end, "", c.budget, FoldTokens), c.want);
  }
  std::vector<Message> pinned_fold = {User(200)};
  EXPECT_TRUE(ValidateSafeSummaryRequest(pinned_fold, "", shared, FoldTokens));
  pinned_fold.push_back(Assistant(100));
  auto refused = ValidateSafeSummaryRequest(pinned_fold, "", shared, FoldTokens);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), kErrCheckpointCandidateRejected));
  EXPECT_EQ(refused.error().Message(),
            "checkpoint candidate rejected: prepared summary request (" +
                std::to_string(FoldTokens(pinned_fold, "")) +
                " tokens) exceeds safe prompt budget (232)");
  EXPECT_FALSE(ValidateSafeSummaryRequest({}, "", tiny, FoldTokens));
  EXPECT_TRUE(ValidateSafeSummaryRequest(pinned_fold, "", independent, FoldTokens));
}

}  // namespace
}  // namespace quillmar::agent::compaction
