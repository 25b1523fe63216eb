#include "agent/compaction/estimate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/projection/pinned_revision.h"
#include "session/session.h"

namespace quillmar::agent::compaction {
namespace {

using transcript::Message;
using transcript::ToolCall;

TEST(TokenEstimateTest, TextCountsCharactersOrQuarterBytes) {
  struct Case {
    std::string Text;
    int64_t Tokens;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"hello", 5},
      {"caf\xC3\xA9!", 5},              // five characters in six bytes
      {"\xE4\xBD\xA0\xE5\xA5\xBD", 2},  // two CJK characters
      {"\xF0\x9F\x98\x80", 1},          // one emoji, four bytes
      {"\xff\xfe", 2},                  // each invalid byte a character
      {"\xE4\xBD", 2},                  // a cut sequence: two invalid bytes
      {std::string(9, 'x'), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(EstimateTextTokens(c.Text), c.Tokens) << c.Text;
}

TEST(TokenEstimateTest, MessagesCountWhatAModelReads) {
  transcript::ServerSearchCall search{.SourcesStatus = "available",
                                      .Id = "ws1",
                                      .Query = "weather",
                                      .Results = {{.Title = "Forecast", .Url = "https://x.y"}},
                                      .Raw = R"({"big":"ignored"})"};
  struct Case {
    const char* Name;
    Message In;
    int64_t Tokens;
  };
  const Case cases[] = {
      {"empty", Message{}, 4},
      {"user text", Message{.Role = "user", .Content = "hello"}, 4 + 5},
      {"reasoning, name and call id",
       Message{.Role = "tool",
               .Content = "ok",
               .ReasoningContent = "why",
               .ToolCallId = "c1",
               .Name = "bash"},
       4 + 2 + 3 + 2 + 4},
      {"empty tool call", Message{.ToolCalls = {ToolCall{}}}, 4 + 8},
      {"tool call",
       Message{.Role = "assistant",
               .ToolCalls = {ToolCall{.Id = "c1", .Name = "bash", .Arguments = R"({"c":1})"}}},
       4 + 8 + 2 + 4 + 7},
      {"responses item", Message{.ResponsesItems = {R"({"type":"x"})"}}, 4 + 12},
      {"server search", Message{.ServerSearch = {search}}, 4 + 3 + 7 + 8 + 11},
      {"local-only", Message{.Role = "user", .Content = std::string(5000, 'x'), .LocalOnly = true},
       0},
      {"pinned revision",
       Message{.Role = "user", .Origin = "host", .Content = "<pinned_context_revision kind=\"x\">"},
       0},
      {"not counted: images, thinking, raw copies",
       Message{.Role = "assistant",
               .Content = "a",
               .RawContent = std::string(100, 'r'),
               .ProviderContent = std::string(100, 'p'),
               .Images = {std::string(100, 'i')},
               .ThinkingBlocks = {{.Type = "thinking", .Thinking = std::string(100, 't')}}},
       5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateMessageTokens(c.In), c.Tokens) << c.Name;
  }
  std::vector<Message> all;
  int64_t sum = 0;
  for (const Case& c : cases) {
    all.push_back(c.In);
    sum += c.Tokens;
  }
  EXPECT_EQ(EstimateMessagesTokens(all), sum);
}

TEST(IncrementalTokenEstimatorTest, FollowsAppendsEditsAndTruncations) {
  session::Session session;
  for (int i = 0; i < 50; ++i) {
    session.Add(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    session.Add(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  IncrementalTokenEstimator estimator;
  auto check = [&](const char* step) {
    session::SharedSnapshot snapshot = session.SharedSnapshotWithVersion();
    EXPECT_EQ(estimator.Estimate(snapshot.Messages),
              EstimateMessagesTokens(snapshot.Messages.Span()))
        << step;
  };
  check("first");
  check("unchanged");
  session.Add(Message{.Role = "user", .Content = "one more, longer question"});
  check("appended");
  std::vector<Message> edited = session.Snapshot();
  edited[3].Content = "an answer rewritten at length";
  session.Rewrite(edited, "edit");
  check("edited in the middle");
  edited.resize(10);
  session.Rewrite(edited, "truncate");
  check("truncated");
  session.Rewrite({}, "clear");
  check("cleared");
}

}  // namespace
}  // namespace quillmar::agent::compaction
