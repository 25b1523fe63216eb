#include "provider/anthropic/stream_reader.h"

#include <gtest/gtest.h>

#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/send_with_retry.h"
#include "provider/stream_scanner.h"
#include "testing/heap_bytes.h"
#include "testing/modelstream/stalled_stream.h"

namespace quillmar::provider::anthropic {
namespace {

using namespace std::chrono_literals;
using fakevendor::Response;
using fakevendor::SseEvent;
using Json = nlohmann::json;

// The vendor's side of the stalled-stream cases, in a copy of this binary.
[[maybe_unused]] ::testing::Environment* const kVendorPeer =
    ::testing::AddGlobalTestEnvironment(new testing::modelstream::VendorPeerEnvironment(
        "/v1/messages", StreamScanner::kMaxBuffer, fakevendor::MessagesEvents));

class AnthropicStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = fakevendor::Server::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    server_ = std::move(*started);
  }

  std::shared_ptr<Client> NewClient(ClientOptions options = {}, std::string base_url = "") {
    auto made = New({.Name = "fake",
                     .BaseUrl = base_url.empty() ? server_->BaseUrl() : base_url,
                     .Model = "claude-test",
                     .ApiKey = "k",
                     .Settings = {.RequestUrl = server_->BaseUrl() + "/v1/messages"}},
                    options);
    EXPECT_TRUE(made.has_value()) << made.error().Message();
    return std::dynamic_pointer_cast<Client>(*made);
  }

  // Streams one request answered by the events and collects every chunk.
  std::vector<transcript::Chunk> Run(Response reply, ClientOptions options = {},
                                     std::string base_url = "") {
    server_->Enqueue("/v1/messages", std::move(reply));
    auto client = NewClient(std::move(options), std::move(base_url));
    Request request;
    request.Messages = {{.Role = "user", .Content = "go"}};
    auto channel = client->Stream(base::Background(), request);
    EXPECT_TRUE(channel.has_value()) << channel.error().Message();
    std::vector<transcript::Chunk> chunks;
    if (!channel) return chunks;
    while (auto chunk = channel->Recv()) chunks.push_back(std::move(*chunk));
    return chunks;
  }

  std::unique_ptr<fakevendor::Server> server_;
};

std::string Event(Json data) { return SseEvent(data, data.value("type", "")); }

std::vector<std::string> UsageEvents(const std::string& stop) {
  return {
      Event({{"type", "message_start"},
             {"message",
              {{"usage",
                {{"input_tokens", 10},
                 {"cache_read_input_tokens", 5},
                 {"cache_creation_input_tokens", 3},
                 {"output_tokens", 1}}}}}}),
      Event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "text_delta"}, {"text", "Hello"}}}}),
      Event({{"type", "content_block_stop"}, {"index", 0}}),
      Event({{"type", "message_delta"},
             {"delta", {{"stop_reason", stop}}},
             {"usage", {{"output_tokens", 40}}}}),
  };
}

std::string Kinds(const std::vector<transcript::Chunk>& chunks) {
  std::string out;
  for (const transcript::Chunk& chunk : chunks) {
    static const char* names[] = {"text",  "reasoning", "start", "args", "call",
                                  "usage", "done",      "error", "item", "search"};
    if (!out.empty()) out += ' ';
    out += names[static_cast<int>(chunk.Type)];
  }
  return out;
}

TEST_F(AnthropicStreamTest, UsageAndStopReasons) {
  struct Case {
    const char* Name;
    std::string Stop;
    bool Native;
    const char* Finish;
    double Billed;
  };
  const Case cases[] = {
      {"end_turn elsewhere", "end_turn", false, "stop", 0},
      {"end_turn native", "end_turn", true, "stop", 3.75},
      {"tool_use", "tool_use", false, "tool_calls", 0},
      {"max_tokens", "max_tokens", false, "length", 0},
      {"stop_sequence", "stop_sequence", false, "stop", 0},
      {"unknown passes", "refusal", false, "refusal", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events = UsageEvents(c.Stop);
    events.push_back(Event({{"type", "message_stop"}}));
    std::vector<transcript::Chunk> chunks =
        Run(Response::Sse(events), {}, c.Native ? "https://api.anthropic.com" : "");
    ASSERT_EQ(Kinds(chunks), "text usage done") << c.Name;
    const transcript::Usage& usage = *chunks[1].Extra().Usage;
    EXPECT_EQ(usage.PromptTokens, 18) << c.Name;
    EXPECT_EQ(usage.CompletionTokens, 40) << c.Name;
    EXPECT_EQ(usage.TotalTokens, 58) << c.Name;
    EXPECT_EQ(usage.CacheHitTokens, 5) << c.Name;
    EXPECT_EQ(usage.CacheMissTokens, 13) << c.Name;
    EXPECT_EQ(usage.CacheWriteTokens, 3) << c.Name;
    EXPECT_EQ(usage.CacheWriteBilledTokens, c.Billed) << c.Name;
    EXPECT_EQ(usage.FinishReason, c.Finish) << c.Name;
    EXPECT_EQ(usage.RequestCount, 1) << c.Name;
  }
}

TEST_F(AnthropicStreamTest, EndsOfTheBody) {
  // A stop reason without message_stop still finishes normally.
  std::vector<transcript::Chunk> finished = Run(Response::Sse(UsageEvents("end_turn")));
  EXPECT_EQ(Kinds(finished), "text usage done");

  // Ending earlier is an interruption, never a success.
  std::vector<std::string> early = UsageEvents("end_turn");
  early.pop_back();
  std::vector<transcript::Chunk> cut = Run(Response::Sse(early));
  ASSERT_EQ(Kinds(cut), "text error");
  EXPECT_EQ(StreamInterruptReason(cut.back().Extra().Err), "premature_eof");
  EXPECT_EQ(cut.back().Extra().Err.Message(),
            "fake: stream ended before message_stop: unexpected EOF");

  // A connection torn in the middle of a chunked body.
  std::vector<transcript::Chunk> torn = Run(Response::Sse(early).Tear());
  ASSERT_EQ(Kinds(torn), "text error");
  EXPECT_TRUE(IsStreamInterrupted(torn.back().Extra().Err)) << torn.back().Extra().Err.Message();

  // Error events and payloads that do not decode are reported, not skipped.
  std::vector<transcript::Chunk> errored =
      Run(Response::Sse({Event({{"type", "error"}, {"error", {{"type", "overloaded_error"}}}})}));
  ASSERT_EQ(Kinds(errored), "error");
  EXPECT_EQ(errored[0].Extra().Err.Message(), "fake: stream error");
  std::vector<transcript::Chunk> overloaded =
      Run(Response::Sse({Event({{"type", "error"}, {"error", {{"message", "Overloaded"}}}})}));
  EXPECT_EQ(overloaded[0].Extra().Err.Message(), "fake: Overloaded");

  std::vector<transcript::Chunk> garbled =
      Run(Response::Sse({"data: {\"type\":\"message_start\",}\n\n"}));
  ASSERT_EQ(Kinds(garbled), "error");
  EXPECT_TRUE(garbled[0].Extra().Err.Message().starts_with("fake: decode stream: "))
      << garbled[0].Extra().Err.Message();
  EXPECT_FALSE(IsStreamInterrupted(garbled[0].Extra().Err));

  std::vector<transcript::Chunk> mistyped =
      Run(Response::Sse({Event({{"type", "content_block_delta"}, {"index", "zero"}})}));
  ASSERT_EQ(Kinds(mistyped), "error");
}

// Delta events, most of any stream, read exactly as their JSON says: a key
// given twice counts with its last value, escapes and nulls are honoured,
// and a member of the wrong type or a broken text fails the stream.
TEST_F(AnthropicStreamTest, DeltasReadAsTheirJsonSays) {
  struct Case {
    const char* Name;
    std::string Payload;
    std::string Want;  // the chunks, or "error: " and the start of its text
  } cases[] = {
      {"text",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
       "text:Hi done"},
      {"key given twice",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})",
       "text:b done"},
      {"type given twice",
       R"({"type":"content_block_delta","type":"message_start","index":0,"delta":{"type":"text_delta","text":"a"}})",
       "done"},
      {"escapes",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"caf\u00e9 \"q\"\n"}})",
       "text:caf\xc3\xa9 \"q\"\n done"},
      {"invalid utf-8 repaired",
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\xff\"}}",
       "text:a\xef\xbf\xbd done"},
      {"escaped types",
       R"({"type":"content\u005fblock_delta","index":0,"delta":{"type":"text\u005fdelta","text":"Hi"}})",
       "text:Hi done"},
      {"null delta type",
       R"({"type":"content_block_delta","index":0,"delta":{"type":null,"text":"x"}})", "done"},
      {"delta type of the wrong type",
       R"({"type":"content_block_delta","index":0,"delta":{"type":1,"text":"x"}})",
       "error: fake: decode stream: json: cannot unmarshal number into field type"},
      {"thinking",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
       "reasoning:hm done"},
      {"nulls and unknown members",
       R"({"type":"content_block_delta","index":null,"usage":null,"extra":[{"a":1}],"delta":{"type":"text_delta","text":"x","stop_reason":null,"more":{}}})",
       "text:x done"},
      {"null delta", R"({"type":"content_block_delta","index":0,"delta":null})", "done"},
      {"text of the wrong type",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":7}})",
       "error: fake: decode stream: json: cannot unmarshal number into field text"},
      {"fractional index",
       R"({"type":"content_block_delta","index":0.5,"delta":{"type":"text_delta","text":"x"}})",
       "error: fake: decode stream: json: cannot unmarshal number into field index"},
      {"trailing text",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}} x)",
       "error: fake: decode stream: invalid JSON"},
      // The usual layout byte for byte but for what the tree reads otherwise.
      {"index with a leading zero",
       R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}})",
       "error: fake: decode stream: invalid JSON"},
      {"negative index",
       R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"x"}})",
       "text:x done"},
      {"index of 19 digits",
       R"({"type":"content_block_delta","index":1234567890123456789,"delta":{"type":"text_delta","text":"x"}})",
       "text:x done"},
      {"index beyond 64 bits",
       R"({"type":"content_block_delta","index":99999999999999999999,"delta":{"type":"text_delta","text":"x"}})",
       "error: fake: decode stream: json: cannot unmarshal number into field index"},
      {"null text",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":null}})",
       "done"},
      {"raw tab in the text",
       "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\tb\"}}",
       "error: fake: decode stream: invalid JSON"},
      {"escaped thinking",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"a\u0041\\"}})",
       "reasoning:aA\\ done"},
      {"one closing brace short",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"})",
       "error: fake: decode stream:"},
      {"a member after the delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"},"index":1})",
       "text:x done"},
  };
  for (const Case& c : cases) {
    std::vector<transcript::Chunk> chunks = Run(
        Response::Sse({"data: " + c.Payload + "\n\n",
                       Event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}),
                       Event({{"type", "message_stop"}})}));
    std::string got;
    for (const transcript::Chunk& chunk : chunks) {
      if (!got.empty()) got += ' ';
      if (chunk.Type == transcript::kChunkError) {
        got += "error: " + chunk.Extra().Err.Message();
        continue;
      }
      got += Kinds({chunk});
      if (chunk.Type == transcript::kChunkText || chunk.Type == transcript::kChunkReasoning)
        got += ":" + chunk.Text;
    }
    if (c.Want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.Want)) << c.Name << ": " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Name;
    }
  }
}

TEST_F(AnthropicStreamTest, ThinkingToolCallsAndProgress) {
  std::vector<std::string> events = {
      Event({{"type", "content_block_start"},
             {"index", 0},
             {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "thinking_delta"}, {"thinking", "plan"}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "signature_delta"}, {"signature", "sig-a"}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "signature_delta"}, {"signature", "sig-b"}}}}),
      Event({{"type", "content_block_stop"}, {"index", 0}}),
      Event({{"type", "content_block_start"},
             {"index", 1},
             {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "write"}}}}),
  };
  // 5,000 bytes of arguments in 100-byte fragments.
  std::string arguments = "{\"text\":\"" + std::string(5000 - 11, 'x') + "\"}";
  for (size_t i = 0; i < arguments.size(); i += 100) {
    events.push_back(Event(
        {{"type", "content_block_delta"},
         {"index", 1},
         {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.substr(i, 100)}}}}));
  }
  events.push_back(Event({{"type", "content_block_stop"}, {"index", 1}}));
  // A second thinking block that never stops.
  events.push_back(Event({{"type", "content_block_start"},
                          {"index", 2},
                          {"content_block", {{"type", "redacted_thinking"}, {"data", "opaque"}}}}));
  events.push_back(Event({{"type", "message_delta"},
                          {"delta", {{"stop_reason", "tool_use"}}},
                          {"usage", {{"output_tokens", 7}}}}));
  events.push_back(Event({{"type", "message_stop"}}));

  std::vector<transcript::Chunk> chunks = Run(Response::Sse(events));
  ASSERT_EQ(Kinds(chunks),
            "reasoning reasoning reasoning reasoning reasoning start args args call reasoning "
            "reasoning usage done");
  EXPECT_EQ(chunks[0].Extra().ReasoningState, "incomplete");
  EXPECT_EQ(chunks[1].Text, "plan");
  EXPECT_EQ(chunks[2].Extra().Signature, "sig-a");
  EXPECT_EQ(chunks[3].Extra().Signature, "sig-asig-b");
  ASSERT_TRUE(chunks[4].Extra().ThinkingBlock.has_value());
  EXPECT_EQ(*chunks[4].Extra().ThinkingBlock,
            (transcript::ThinkingBlock{
                .Type = "thinking", .Thinking = "plan", .Signature = "sig-asig-b"}));
  EXPECT_EQ(chunks[4].Extra().ReasoningState, "complete");
  EXPECT_EQ(chunks[5].Extra().ToolCall->Id, "toolu_1");
  EXPECT_EQ(chunks[6].Extra().ArgChars, 2100);
  EXPECT_EQ(chunks[7].Extra().ArgChars, 4100);
  EXPECT_TRUE(chunks[6].Extra().ToolCall->Arguments.empty());
  EXPECT_EQ(chunks[8].Extra().ToolCall->Arguments, arguments);
  EXPECT_EQ(chunks[9].Extra().ReasoningState, "incomplete");   // redacted block opened
  EXPECT_EQ(chunks[10].Extra().ReasoningState, "incomplete");  // still open at the finish
  EXPECT_FALSE(chunks[10].Extra().ThinkingBlock.has_value());
  EXPECT_EQ(chunks[11].Extra().Usage->FinishReason, "tool_calls");
}

TEST_F(AnthropicStreamTest, HeldTextIsBounded) {
  // Arguments and thinking that never end fail the stream instead of growing
  // without limit.
  const std::string piece(1000, 'x');
  struct Case {
    const char* Name;
    Json Start;
    Json Delta;
    const char* Error;
  };
  const Case cases[] = {
      {"arguments",
       {{"type", "tool_use"}, {"id", "c"}, {"name", "t"}},
       {{"type", "input_json_delta"}, {"partial_json", piece}},
       "fake: tool call arguments exceed 4096 bytes"},
      {"thinking",
       {{"type", "thinking"}},
       {{"type", "thinking_delta"}, {"thinking", piece}},
       "fake: thinking block exceeds 4096 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events = {
        Event({{"type", "content_block_start"}, {"index", 0}, {"content_block", c.Start}})};
    for (int i = 0; i < 6; ++i) {
      events.push_back(Event({{"type", "content_block_delta"}, {"index", 0}, {"delta", c.Delta}}));
    }
    std::vector<transcript::Chunk> chunks = Run(Response::Sse(events), {.MaxHeldBytes = 4096});
    ASSERT_FALSE(chunks.empty()) << c.Name;
    EXPECT_EQ(chunks.back().Type, transcript::kChunkError) << c.Name;
    EXPECT_EQ(chunks.back().Extra().Err.Message(), c.Error) << c.Name;
  }
}

TEST_F(AnthropicStreamTest, NumberOfCallsIsBounded) {
  // Tool calls and searches count together; the one past the bound fails
  // the stream instead of being dropped.
  std::vector<std::string> events;
  for (size_t i = 0; i <= kMaxToolCalls; ++i) {
    Json block = i % 2 == 0
                     ? Json{{"type", "tool_use"}, {"id", "c" + std::to_string(i)}, {"name", "t"}}
                     : Json{{"type", "server_tool_use"},
                            {"id", "s" + std::to_string(i)},
                            {"name", "web_search"}};
    events.push_back(
        Event({{"type", "content_block_start"}, {"index", i}, {"content_block", block}}));
    events.push_back(Event({{"type", "content_block_stop"}, {"index", i}}));
  }
  events.push_back(Event({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}}));
  events.push_back(Event({{"type", "message_stop"}}));
  std::vector<transcript::Chunk> chunks = Run(Response::Sse(events));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().Type, transcript::kChunkError);
  EXPECT_EQ(chunks.back().Extra().Err.Message(), "fake: more than 1024 tool calls in one answer");
  size_t calls = 0;
  for (const transcript::Chunk& chunk : chunks)
    calls += chunk.Type == transcript::kChunkToolCall ? 1 : 0;
  EXPECT_EQ(calls, kMaxToolCalls / 2);
}

TEST_F(AnthropicStreamTest, ServerSearchRecords) {
  std::string results =
      R"([{"type":"web_search_result","title":"Weather","url":"https://w.example/"}])";
  std::vector<std::string> events = {
      Event({{"type", "content_block_start"},
             {"index", 0},
             {"content_block",
              {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"query\": \"wea"}}}}),
      Event({{"type", "content_block_delta"},
             {"index", 0},
             {"delta", {{"type", "input_json_delta"}, {"partial_json", "ther\"}"}}}}),
      Event({{"type", "content_block_stop"}, {"index", 0}}),
      // Written by hand: the results must come back byte for byte.
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,"
      "\"content_block\":{\"type\":\"web_search_tool_result\",\"tool_use_id\":\"srvtoolu_1\","
      "\"content\": " +
          results + "}}\n\n",
      Event({{"type", "content_block_stop"}, {"index", 1}}),
      Event({{"type", "content_block_start"},
             {"index", 2},
             {"content_block",
              {{"type", "server_tool_use"}, {"id", "srvtoolu_2"}, {"name", "code_execution"}}}}),
      Event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}),
      Event({{"type", "message_stop"}}),
  };
  std::vector<transcript::Chunk> chunks = Run(Response::Sse(events));
  ASSERT_EQ(Kinds(chunks), "search search search done");
  EXPECT_EQ(*chunks[0].Extra().ServerSearch, (transcript::ServerSearchCall{.Id = "srvtoolu_1"}));
  EXPECT_EQ(*chunks[1].Extra().ServerSearch,
            (transcript::ServerSearchCall{.Id = "srvtoolu_1", .Query = "weather"}));
  const transcript::ServerSearchCall& done = *chunks[2].Extra().ServerSearch;
  EXPECT_EQ(done.Id, "srvtoolu_1");
  EXPECT_EQ(done.Query, "weather");
  EXPECT_EQ(done.Raw, results);
  EXPECT_EQ(done.Results,
            (std::vector<transcript::ServerSearchHit>{{"Weather", "https://w.example/"}}));
  EXPECT_TRUE(done.SourcesStatus.empty());
}

TEST_F(AnthropicStreamTest, IdleWatchdogEndsAStalledStream) {
  base::FakeClock clock;
  server_->Enqueue("/v1/messages", Response::Sse(UsageEvents("end_turn")).Stall(1h));
  auto client = NewClient({.Clock = &clock});
  Request request;
  request.Messages = {{.Role = "user", .Content = "go"}};
  auto channel = client->Stream(base::Background(), request);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->Recv()->Type, transcript::kChunkText);
  clock.WaitForTimers(1);
  // Late lines may re-arm the watchdog after an advance; advance until it
  // fires (for up to a minute: the watchdog's thread may be slow to run).
  std::optional<transcript::Chunk> failed;
  for (int i = 0; i < 600 && !failed; ++i) {
    clock.Advance(300s);
    auto [wait, stop] = base::WithTimeout(base::Background(), 100ms);
    failed = channel->Recv(wait);
    stop();
  }
  ASSERT_TRUE(failed.has_value());
  ASSERT_EQ(failed->Type, transcript::kChunkError);
  EXPECT_EQ(StreamInterruptReason(failed->Extra().Err), "idle_timeout");
  EXPECT_EQ(failed->Extra().Err.Message(),
            "fake: stream stalled — no data for 5m0s, connection likely dropped");
  EXPECT_FALSE(channel->Recv().has_value());
  server_->Close();
}

TEST_F(AnthropicStreamTest, CancelledConsumerGetsAClosedChannelAndNoChunk) {
  server_->Enqueue("/v1/messages", Response::Sse(UsageEvents("end_turn")).Stall(1h));
  auto client = NewClient();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Request request;
  request.Messages = {{.Role = "user", .Content = "go"}};
  auto channel = client->Stream(ctx, request);
  ASSERT_TRUE(channel.has_value());
  cancel();
  std::vector<transcript::Chunk> rest;
  while (auto chunk = channel->Recv()) rest.push_back(std::move(*chunk));
  for (const transcript::Chunk& chunk : rest) EXPECT_NE(chunk.Type, transcript::kChunkError);
  for (const transcript::Chunk& chunk : rest) EXPECT_NE(chunk.Type, transcript::kChunkDone);
  server_->Close();
}

// Everything a stream holds while its consumer is stalled (reply body, line
// buffer, decoded chunks), over a vendor with far more to send: at most a
// mebibyte beyond the one longest event's text.
TEST(AnthropicHeldBytesTest, AStalledStreamHoldsAtMostAMebibyte) {
  if (!testing::HeapBytesInUse()) GTEST_SKIP() << "this build does not count heap bytes";
  constexpr size_t kBound = 1024 * 1024;
  for (const auto& c : testing::modelstream::StalledCases(StreamScanner::kMaxBuffer)) {
    auto held = testing::modelstream::StalledStreamHolds(c, [](const std::string& base_url) {
      return New({.Name = "fake", .BaseUrl = base_url, .Model = "claude-test", .ApiKey = "k"});
    });
    for (const auto& h : held)
      EXPECT_LE(h.Bytes, kBound + c.LongestText) << c.Name << ", " << h.Stall;
  }
}

}  // namespace
}  // namespace quillmar::provider::anthropic
