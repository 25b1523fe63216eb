#include "agent/stream/interrupted_display.h"

#include <gtest/gtest.h>

#include "agent/stream/stream_test_util.h"

namespace quillmar::agent::stream {
namespace {

using testing::Call;

TEST(InterruptedDisplayTest, DistinctCallsAndWhatWasDropped) {
  const std::vector<transcript::ToolCall> calls = {Call("c1", "  read_file  ", R"({"path":"a"})"),
                                                   Call("c1", "read_file"), Call("c2", "")};
  const transcript::Message m =
      InterruptedDisplayMessage("partial answer  ", "  ", calls, /*pending=*/true, 1234);

  EXPECT_EQ(m.Role, "tool");
  EXPECT_EQ(m.ToolCallId, "__quillmar_local_only__");
  EXPECT_EQ(m.Name, "__quillmar_local_only__");
  EXPECT_TRUE(m.LocalOnly);
  EXPECT_EQ(m.Content, "partial answer  ");  // untrimmed
  EXPECT_EQ(m.ReasoningContent, "  ");
  EXPECT_EQ(m.WorkDurationMs, 1234);
  ASSERT_EQ(m.ToolCalls.size(), 2u);
  EXPECT_EQ(m.ToolCalls[0], Call("c1", "read_file"));  // only id and trimmed name
  EXPECT_EQ(m.ToolCalls[1], Call("c2", ""));
  ASSERT_TRUE(m.InterruptedTurn);
  EXPECT_EQ(m.InterruptedTurn->Pending, 1);
  EXPECT_EQ(m.InterruptedTurn->InterruptedTools, std::vector<std::string>{"read_file"});
  ASSERT_EQ(m.InterruptedTurn->NotStartedTools.size(), 1u);
  EXPECT_EQ(m.InterruptedTurn->NotStartedTools[0].Id, "c1");
  EXPECT_EQ(m.InterruptedTurn->NotStartedTools[0].Name, "read_file");
  EXPECT_TRUE(m.InterruptedTurn->DroppedPartialText);
  EXPECT_FALSE(m.InterruptedTurn->DroppedPartialReasoning);
}

TEST(InterruptedDisplayTest, TranscriptLineGolden) {
  const std::vector<transcript::ToolCall> calls = {Call("c1", " read_file ", "{}")};
  const transcript::Message m = InterruptedDisplayMessage("Partial", "", calls, true, 42);
  const base::Result<std::string> line = transcript::MarshalMessage(m);
  ASSERT_TRUE(line) << line.error().Message();
  // The line as the transcript file keeps it: what a resumed session shows.
  EXPECT_EQ(
      *line,
      R"({"role":"tool","content":"Partial","tool_calls":[{"id":"c1","name":"read_file",)"
      R"("arguments":""}],"tool_call_id":"__quillmar_local_only__",)"
      R"("name":"__quillmar_local_only__","workDurationMs":42,"local_only":true,)"
      R"("interrupted_turn":{"pending":1,"interrupted_tools":["read_file"],)"
      R"("not_started_tools":[{"id":"c1","name":"read_file"}],"dropped_partial_text":true}})");
}

TEST(InterruptedDisplayTest, SameNameUnderAnotherIdIsAnotherCall) {
  const std::vector<transcript::ToolCall> calls = {Call("a", "bash"), Call("b", "bash")};
  const transcript::Message m = InterruptedDisplayMessage("", "r", calls, false, 0);
  EXPECT_EQ(m.ToolCalls.size(), 2u);
  EXPECT_EQ(m.InterruptedTurn->InterruptedTools, (std::vector<std::string>{"bash", "bash"}));
  EXPECT_EQ(m.InterruptedTurn->Pending, 0);
  EXPECT_FALSE(m.InterruptedTurn->DroppedPartialText);
  EXPECT_TRUE(m.InterruptedTurn->DroppedPartialReasoning);
}

}  // namespace
}  // namespace quillmar::agent::stream
