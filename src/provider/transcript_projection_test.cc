#include "provider/transcript_projection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "provider/protocol_recovery.h"
#include "transcript/transcript_test_util.h"

namespace quillmar::provider {
namespace {

using transcript::testutil::Assistant;
using transcript::testutil::Call;
using transcript::testutil::LocalOnly;
using transcript::testutil::Result;
using transcript::testutil::User;

// A message carrying every field that projection may touch or must keep.
transcript::Message Loaded() {
  transcript::Message m = Assistant("answer", {Call("c1", "write")});
  m.ToolCalls[0].WriteIntents = {R"({"path":"a"})"};
  m.ToolCalls[0].Diff = "@@ -1 +1 @@";
  m.Origin = "host";
  m.RawContent = "typed";
  m.ProtocolRecovery = R"({"version":1})";
  m.ServerSearch = {transcript::ServerSearchCall{"complete", "s1", "q", {}, ""}};
  m.DecisionReceipt = transcript::DecisionReceipt{"r1", "approval", "", "", "allowed"};
  m.DecisionReceipts = {transcript::DecisionReceipt{"r2", "approval", "", "", "denied"}};
  m.McpApp = transcript::McpAppPresentation{"srv", "tool", 1, "", {}, "", ""};
  m.VisionSummary = transcript::VisionSummary{1, "image-summary-v1", "m", {}, "a cat", 5};
  m.ToolExecution = transcript::ToolExecution{};
  m.ToolRunState = "completed";
  m.InterruptedTurn = transcript::InterruptedTurnRecovery{};
  m.InterruptedTurn->Pending = 1;
  m.ProviderBackoff = R"({"n":1})";
  m.MemoryCitations = {transcript::MemoryCitation{"m1", "notes.md", 1, 2, "", ""}};
  m.ReasoningContent = "think";
  return m;
}

TEST(ProjectMessagesTest, ClearsWhatNoModelSees) {
  struct Case {
    const char* Name;
    bool KeepToolFacts;
    bool KeepOrigin;
    std::function<void(transcript::Message&)> Want;  // applied to Loaded()
  } cases[] = {
      {"requests", false, false,
       [](transcript::Message& m) {
         m.ToolCalls[0].WriteIntents.clear();
         m.Origin.clear();
         m.ServerSearch[0].SourcesStatus.clear();
         m.ToolExecution.reset();
         m.ToolRunState.clear();
       }},
      {"compaction checkpoints", true, true, [](transcript::Message&) {}},
      {"origin only", false, true,
       [](transcript::Message& m) {
         m.ToolCalls[0].WriteIntents.clear();
         m.ServerSearch[0].SourcesStatus.clear();
         m.ToolExecution.reset();
         m.ToolRunState.clear();
       }},
  };
  for (const auto& c : cases) {
    const std::vector<transcript::Message> input = {Loaded()};
    transcript::MessageList out = ProjectMessages(input, c.KeepToolFacts, c.KeepOrigin);
    ASSERT_TRUE(out.Changed()) << c.Name;
    transcript::Message want = Loaded();
    // Never seen by a model, whatever the switches.
    want.RawContent.clear();
    want.ProtocolRecovery.clear();
    want.DecisionReceipt.reset();
    want.DecisionReceipts.clear();
    want.McpApp.reset();
    want.VisionSummary.reset();
    c.Want(want);
    ASSERT_EQ(out->size(), 1u) << c.Name;
    EXPECT_EQ(out->front(), want) << c.Name;
    EXPECT_EQ(input.front(), Loaded()) << c.Name << ": input changed";
  }
}

TEST(ProjectMessagesTest, EachFieldAloneForcesACopy) {
  struct Case {
    const char* Name;
    std::function<void(transcript::Message&)> Set;
    bool ChangedWhenKeeping;  // with both switches on
  } cases[] = {
      {"origin", [](transcript::Message& m) { m.Origin = "user"; }, false},
      {"raw content", [](transcript::Message& m) { m.RawContent = "x"; }, true},
      {"provider content", [](transcript::Message& m) { m.ProviderContent = "x"; }, true},
      {"protocol recovery", [](transcript::Message& m) { m.ProtocolRecovery = "{}"; }, true},
      {"sources status",
       [](transcript::Message& m) {
         m.ServerSearch = {transcript::ServerSearchCall{"ok", "s", "", {}, ""}};
       },
       true},
      {"write intents",
       [](transcript::Message& m) {
         m.ToolCalls = {Call("c", "w")};
         m.ToolCalls[0].WriteIntents = {"{}"};
       },
       false},
      {"tool execution",
       [](transcript::Message& m) { m.ToolExecution = transcript::ToolExecution{}; }, false},
      {"run state", [](transcript::Message& m) { m.ToolRunState = "unknown"; }, false},
      {"receipt", [](transcript::Message& m) { m.DecisionReceipt = transcript::DecisionReceipt{}; },
       true},
      {"receipts",
       [](transcript::Message& m) { m.DecisionReceipts = {transcript::DecisionReceipt{}}; }, true},
      {"mcp app", [](transcript::Message& m) { m.McpApp = transcript::McpAppPresentation{}; },
       true},
      {"vision summary",
       [](transcript::Message& m) { m.VisionSummary = transcript::VisionSummary{}; }, true},
  };
  for (const auto& c : cases) {
    std::vector<transcript::Message> input = {User("a"), Assistant("b"), User("c")};
    c.Set(input[1]);
    EXPECT_TRUE(ProjectMessages(input, false, false).Changed()) << c.Name;
    transcript::MessageList kept = ProjectMessages(input, true, true);
    EXPECT_EQ(kept.Changed(), c.ChangedWhenKeeping) << c.Name;
    if (!kept.Changed()) EXPECT_EQ(&kept.Get(), &input) << c.Name;
  }
}

TEST(ProjectMessagesTest, PlainTranscriptIsReturnedItself) {
  transcript::Message kept = Assistant("a", {Call("c1", "edit")});
  kept.ToolCalls[0].Diff = "@@";
  kept.InterruptedTurn = transcript::InterruptedTurnRecovery{};
  kept.FinalReadinessRecovery = transcript::FinalReadinessRecovery{};
  kept.ProviderBackoff = "{}";
  kept.ReasoningContent = "r";
  kept.ThinkingBlocks = {transcript::ThinkingBlock{"thinking", "t", "sig", ""}};
  const std::vector<transcript::Message> input = {User("q"), kept, Result("c1", "edit")};
  transcript::MessageList out = ProjectMessages(input, false, false);
  EXPECT_FALSE(out.Changed());
  EXPECT_EQ(&out.Get(), &input);
}

TEST(ProjectMessagesTest, LeavesOutLocalOnlyAndSendsProviderContent) {
  transcript::Message older = User("shown");
  older.ProviderContent = "sent";
  const std::vector<transcript::Message> input = {older, LocalOnly(User("marker")), Assistant("a")};
  transcript::MessageList out = ProjectMessages(input, false, false);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(out->at(0).Content, "sent");
  EXPECT_EQ(out->at(0).ProviderContent, "");
  EXPECT_EQ(out->at(1), input[2]);
  EXPECT_EQ(std::move(out).Take().size(), 2u);
}

TEST(DecodeProtocolRecoveryTest, Validity) {
  struct Case {
    const char* Name;
    const char* Raw;
    bool Want;
  } cases[] = {
      {"pending", R"({"version":1,"id":"p1","state":"pending","fingerprint":"f","prefix":3})",
       true},
      {"consumed",
       R"({"version":1,"id":"p1","state":"consumed","fingerprint":"f","prefix":1,"count":2})",
       true},
      {"version 2", R"({"version":2,"id":"p1","state":"pending","fingerprint":"f","prefix":3})",
       false},
      {"other state", R"({"version":1,"id":"p1","state":"done","fingerprint":"f","prefix":3})",
       false},
      {"no id", R"({"version":1,"state":"pending","fingerprint":"f","prefix":3})", false},
      {"no fingerprint", R"({"version":1,"id":"p1","state":"pending","prefix":3})", false},
      {"zero prefix", R"({"version":1,"id":"p1","state":"pending","fingerprint":"f","prefix":0})",
       false},
      {"not JSON", R"({"version":1,)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeProtocolRecovery(c.Raw).Usable, c.Want) << c.Name;
  // The record comes back even when it may not be used.
  DecodedProtocolRecovery decoded = DecodeProtocolRecovery(
      R"({"version":2,"id":"p1","state":"pending","fingerprint":"f","prefix":3})");
  EXPECT_FALSE(decoded.Usable);
  EXPECT_EQ(decoded.Record.Version, 2);
  EXPECT_EQ(decoded.Record.Id, "p1");
}

}  // namespace
}  // namespace quillmar::provider
