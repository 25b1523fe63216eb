#include "provider/responses/stream_reader.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/opencode_go.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/client.h"
#include "provider/responses/request_body.h"
#include "provider/send_with_retry.h"
#include "testing/heap_bytes.h"
#include "testing/modelstream/stalled_stream.h"

namespace quillmar::provider::responses {
namespace {

using fakevendor::Response;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kPath = "/v1/responses";

// The vendor's side of the stalled-stream cases, in a copy of this binary.
[[maybe_unused]] ::testing::Environment* const kVendorPeer =
    ::testing::AddGlobalTestEnvironment(new testing::modelstream::VendorPeerEnvironment(
        kPath, kMaxStreamLineBytes, fakevendor::ResponsesEvents));

std::string Data(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

// One line per chunk, short enough to compare whole streams.
std::string Summary(const transcript::Chunk& c) {
  switch (c.Type) {
    case transcript::kChunkText:
      return "text:" + c.Text;
    case transcript::kChunkReasoning:
      if (!c.Extra().ReasoningState.empty()) return "reasoning-state:" + c.Extra().ReasoningState;
      if (c.Text.empty())
        return "reasoning-meta:" + c.Extra().ReasoningId + "/" + c.Extra().ReasoningStatus;
      return "reasoning:" + c.Text;
    case transcript::kChunkToolCallStart:
      return "start:" + c.Extra().ToolCall->Id + "/" + c.Extra().ToolCall->Name;
    case transcript::kChunkToolCallArgsDelta:
      return "args:" + c.Extra().ToolCall->Id + "/" + std::to_string(c.Extra().ArgChars);
    case transcript::kChunkToolCall:
      return "call:" + c.Extra().ToolCall->Id + "/" + c.Extra().ToolCall->Name + "/" +
             c.Extra().ToolCall->Arguments;
    case transcript::kChunkUsage:
      return fmt::format("usage:{}/{}/{}/{}/{}/{}/{}", c.Extra().Usage->PromptTokens,
                         c.Extra().Usage->CompletionTokens, c.Extra().Usage->TotalTokens,
                         c.Extra().Usage->CacheHitTokens, c.Extra().Usage->CacheMissTokens,
                         c.Extra().Usage->FinishReason, c.Extra().Usage->RequestCount);
    case transcript::kChunkDone:
      return "done";
    case transcript::kChunkError:
      return "error:" + c.Extra().Err.Message();
    case transcript::kChunkResponsesItem:
      return "item:" + c.Extra().ResponsesItem;
    case transcript::kChunkServerSearch:
      return "search:" + c.Extra().ServerSearch->Id + "/" + c.Extra().ServerSearch->Query + "/" +
             std::to_string(c.Extra().ServerSearch->Results.size());
  }
  return "?";
}

std::vector<transcript::Chunk> Drain(const base::Channel<transcript::Chunk>& channel) {
  std::vector<transcript::Chunk> out;
  while (std::optional<transcript::Chunk> chunk = channel.Recv()) out.push_back(std::move(*chunk));
  return out;
}

std::vector<std::string> Summaries(const std::vector<transcript::Chunk>& chunks) {
  std::vector<std::string> out;
  for (const transcript::Chunk& c : chunks) out.push_back(Summary(c));
  return out;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::unique_ptr<fakevendor::Server>> server = fakevendor::Server::Start();
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
  }

  std::shared_ptr<Client> NewClient(provider::Settings settings = {}, ClientOptions options = {}) {
    Config config;
    config.Name = "fake";
    config.ApiKey = "sk-test";
    config.BaseUrl = server_->BaseUrl() + "/v1/";
    config.Model = "fake-model";
    config.WebSearch = settings.WebSearch;
    config.ReasoningProtocol = settings.ReasoningProtocol;
    config.Vision = settings.Vision;
    config.ClientWebSearch = settings.ClientWebSearch;
    config.RejectRedirects = settings.RejectRedirects;
    return New(std::move(config), std::move(options));
  }

  // Streams one request and returns the summaries of every chunk.
  std::vector<std::string> Run(Client& client, const Request& request) {
    base::Result<base::Channel<transcript::Chunk>> stream =
        client.Stream(base::Background(), request);
    EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().Message());
    if (!stream) return {};
    return Summaries(Drain(*stream));
  }

  std::unique_ptr<fakevendor::Server> server_;
};

Request Hello() {
  return Request{.Messages = {transcript::Message{.Role = "user", .Content = "hi"}}};
}

// Delta events, most of any stream, read exactly as their JSON says: a key
// given twice counts with its last value, escapes and nulls are honoured,
// and an event with a member of the wrong type is skipped as malformed.
TEST_F(StreamTest, DeltasReadAsTheirJsonSays) {
  struct Case {
    const char* Name;
    std::string Payload;
    std::vector<std::string> Want;  // the chunks before the terminal ones
  } cases[] = {
      {"text", R"({"type":"response.output_text.delta","item_id":"m","delta":"Hi"})", {"text:Hi"}},
      {"key given twice",
       R"({"type":"response.output_text.delta","item_id":"m","delta":"a","delta":"b"})",
       {"text:b"}},
      {"type given twice",
       R"({"type":"response.output_text.delta","type":"response.reasoning_text.delta","delta":"r"})",
       {"reasoning:r"}},
      {"escapes",
       R"({"type":"response.output_text.delta","delta":"caf\u00e9 \"q\"\n"})",
       {"text:caf\xc3\xa9 \"q\"\n"}},
      {"escaped type and item id",
       R"({"type":"response.output\u005ftext.delta","item_id":"m\u0031","delta":"a\tb"})",
       {"text:a\tb"}},
      {"nulls and unknown members",
       R"({"type":"response.output_text.delta","item":null,"response":null,"content_index":null,"obfuscation":"x","extra":[1,{"a":null}],"delta":"x"})",
       {"text:x"}},
      {"delta of the wrong type", R"({"type":"response.output_text.delta","delta":7})", {}},
      {"fractional content index",
       R"({"type":"response.output_text.delta","content_index":0.5,"delta":"x"})",
       {}},
      {"trailing text", R"({"type":"response.output_text.delta","delta":"x"} x)", {}},
  };
  for (const Case& c : cases) {
    server_->Enqueue(kPath,
                     Response::Sse({Data(c.Payload), Data(R"({"type":"response.completed"})")}));
    auto client = NewClient();
    std::vector<std::string> chunks = Run(*client, Hello());
    std::vector<std::string> want = c.Want;
    want.push_back("done");
    EXPECT_EQ(chunks, want) << c.Name;
  }
}

// Terminal events read exactly as their JSON says too: a key given twice
// counts with its last value, and items keep their bytes.
TEST_F(StreamTest, TerminalEventsReadAsTheirJsonSays) {
  const std::string item =
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"e","summary":[]})";
  struct Case {
    const char* Name;
    std::string Payload;
    std::vector<std::string> Want;
  } cases[] = {
      {"usage given twice",
       R"({"type":"response.completed","response":{"id":"r","usage":{"input_tokens":1,"output_tokens":1},"usage":{"input_tokens":5,"output_tokens":2}}})",
       {"usage:5/2/7/0/5/stop/1", "done"}},
      {"items keep their bytes",
       R"({"type":"response.completed","response":{"id":"r","output":[ )" + item + R"( ]}})",
       {"usage:0/0/0/0/0/stop/1", "item:" + item, "reasoning-meta:rs_1/completed", "done"}},
      {"output given twice",
       R"({"type":"response.completed","response":{"id":"r","output":[)" + item +
           R"(],"output":[]}})",
       {"usage:0/0/0/0/0/stop/1", "done"}},
      {"output of the wrong type",
       R"({"type":"response.completed","response":{"id":"r","output":{}}})",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> events = {Data(c.Payload)};
    if (c.Want.empty()) events.push_back(Data(R"({"type":"response.completed"})"));
    server_->Enqueue(kPath, Response::Sse(events));
    auto client = NewClient();
    std::vector<std::string> want = c.Want.empty() ? std::vector<std::string>{"done"} : c.Want;
    EXPECT_EQ(Run(*client, Hello()), want) << c.Name;
  }
}

// Reasoning items are kept for replay exactly when the item's own JSON says
// they can be replayed, whether the event is read in one pass or as a tree
// (a key given twice sends it to the tree), and a later snapshot of an item
// replaces the earlier one, whose id and status the answer then reports.
TEST_F(StreamTest, ReasoningItemsKeptForReplayAsTheirJsonSays) {
  const std::string items[] = {
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"e"})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":""})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"","summary":[]})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"","summary":null})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":null,"content":"x"})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"","content":null})",
      R"({"id":"rs_1","type":"reasoning","status":"in_progress","encrypted_content":"e"})",
      R"({"id":"rs_1","type":"reasoning","status":"incomplete","summary":[]})",
      R"({"id":"rs_1","type":"reasoning","summary":[]})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":7})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","summary":[],"summary":null})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","content":null,"content":[]})",
      R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"","encrypted_content":"e"})",
      R"({"id":"rs_\u0031","type":"reasoning","status":"done","summary":[{"text":"caf\u00e9"}]})",
      R"({"type":"reasoning","status":"completed","encrypted_content":"e"})",
  };
  for (const std::string& item : items) {
    const std::string done = R"({"type":"response.output_item.done","item":)" + item + "}";
    server_->Enqueue(kPath, Response::Sse({Data(done), Data(R"({"type":"response.completed"})")}));
    auto client = NewClient();
    std::vector<std::string> chunks = Run(*client, Hello());
    bool kept = std::find(chunks.begin(), chunks.end(), "item:" + item) != chunks.end();
    EXPECT_EQ(kept, IsReplayableResponsesReasoning(item)) << item;
  }

  // Two snapshots of one item, then another item: the first is replaced in
  // place; the last item kept names the reasoning.
  const std::string first =
      R"({"id":"rs_a","type":"reasoning","status":"completed","summary":[],"encrypted_content":"1"})";
  const std::string second =
      R"({"id":"rs_a","type":"reasoning","status":"completed","summary":[],"encrypted_content":"2"})";
  const std::string other =
      R"({"id":"rs_b","type":"reasoning","status":"done","summary":[{"text":"t"}]})";
  const std::string again =
      R"({"id":"rs_a","type":"reasoning","status":"final","encrypted_content":"3","encrypted_content":"4"})";
  auto done = [](const std::string& item) {
    return Data(R"({"type":"response.output_item.done","item":)" + item + "}");
  };
  server_->Enqueue(kPath, Response::Sse({done(first), done(second), done(other),
                                         Data(R"({"type":"response.completed"})")}));
  auto client = NewClient();
  EXPECT_EQ(Run(*client, Hello()), (std::vector<std::string>{"item:" + second, "item:" + other,
                                                             "reasoning-meta:rs_b/done", "done"}));
  // A replaced last item names the reasoning with its new status.
  server_->Enqueue(
      kPath, Response::Sse({done(first), done(again), Data(R"({"type":"response.completed"})")}));
  EXPECT_EQ(Run(*client, Hello()),
            (std::vector<std::string>{"item:" + again, "reasoning-meta:rs_a/final", "done"}));
}

TEST_F(StreamTest, WellBehavedVendorEndToEnd) {
  fakevendor::Answer answer;
  answer.ReasoningPieces = {"think ", "more"};
  answer.TextPieces = {"Hel", "lo"};
  answer.ToolCalls.push_back({"call_1", "read_file", {R"({"pa)", R"(th":"a.txt"})"}});
  answer.CachedTokens = 4;
  server_->Enqueue(kPath, Response::Sse(fakevendor::ResponsesEvents(answer)));
  auto client = NewClient();
  std::vector<std::string> chunks = Run(*client, Hello());
  EXPECT_EQ(
      chunks,
      (std::vector<std::string>{
          "reasoning:think ", "reasoning:more", "text:Hel", "text:lo", "start:call_1/read_file",
          "args:call_1/4", "args:call_1/16", R"(call:call_1/read_file/{"path":"a.txt"})",
          "usage:10/5/15/4/6/stop/1",
          R"(item:{"id":"rs_fake","type":"reasoning","summary":[{"type":"summary_text","text":"think more"}]})",
          "reasoning-meta:rs_fake/", "done"}));

  ASSERT_EQ(server_->RequestCount(), 1u);
  fakevendor::RecordedRequest sent = server_->Requests()[0];
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.Path, kPath);
  EXPECT_EQ(sent.Body,
            R"({"model":"fake-model","stream":true,"input":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("x-dashscope-session-cache"), "");
  EXPECT_EQ(sent.Header("x-opencode-session"), "") << "identity goes only to OpenCode routes";
  EXPECT_EQ(client->Continuation().first, "resp_fake");
}

TEST_F(StreamTest, ScriptedStreams) {
  const std::string completed =
      Data(R"({"type":"response.completed","response":{"id":"resp_1","output":[]}})");
  struct Case {
    const char* Name;
    std::vector<std::string> Events;
    std::vector<std::string> Chunks;
    bool WebSearch = false;
  } cases[] = {
      {"deltas then a done repeating them",
       {Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":0,"delta":"He"})"),
        Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":0,"delta":"y"})"),
        Data(
            R"({"type":"response.output_text.done","item_id":"m","content_index":0,"text":"Hey"})"),
        completed},
       {"text:He", "text:y", "usage:0/0/0/0/0/stop/1", "done"}},
      {"done without deltas, other part",
       {Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":0,"delta":"A"})"),
        Data(R"({"type":"response.output_text.done","item_id":"m","content_index":1,"text":"B"})"),
        completed},
       {"text:A", "text:B", "usage:0/0/0/0/0/stop/1", "done"}},
      {"deltas of parts in turn, then their dones",
       {Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":0,"delta":"a"})"),
        Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":1,"delta":"b"})"),
        Data(
            R"({"type":"response.output_text.delta","item_id":"m","content_index":0,"delta":"c"})"),
        Data(
            R"({"type":"response.reasoning_text.delta","item_id":"m","content_index":0,"delta":"r"})"),
        Data(
            R"({"type":"response.output_text.delta","item_id":"n","content_index":0,"delta":"d"})"),
        Data(R"({"type":"response.output_text.done","item_id":"m","content_index":1,"text":"b"})"),
        Data(R"({"type":"response.output_text.done","item_id":"n","content_index":1,"text":"x"})"),
        Data(
            R"({"type":"response.reasoning_text.done","item_id":"m","content_index":0,"text":"r"})"),
        Data(
            R"({"type":"response.reasoning_text.done","item_id":"n","content_index":0,"text":"s"})"),
        completed},
       {"text:a", "text:b", "text:c", "reasoning:r", "text:d", "text:x", "reasoning:s",
        "usage:0/0/0/0/0/stop/1", "done"}},
      {"reasoning of both kinds in arrival order",
       {Data(R"({"type":"response.output_item.added","item":{"id":"rs_2","type":"reasoning"}})"),
        Data(R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_2","delta":"a"})"),
        Data(R"({"type":"response.reasoning_text.delta","item_id":"rs_2","delta":"b"})"),
        Data(R"({"type":"response.reasoning_text.done","item_id":"rs_2","text":"ab"})"),
        Data(
            R"({"type":"response.output_item.done","item":{"id":"rs_2","type":"reasoning","status":"completed"}})"),
        completed},
       {"reasoning:a", "reasoning:b", "usage:0/0/0/0/0/stop/1", "reasoning-meta:rs_2/completed",
        "done"}},
      {"call seen only when done",
       {Data(
            R"({"type":"response.output_item.done","item":{"id":"fc_1","type":"function_call","call_id":"c1","name":"ls","arguments":"{}"}})"),
        Data(
            R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{}"})"),
        completed},
       {"call:c1/ls/{}", "usage:0/0/0/0/0/stop/1", "done"}},
      {"search item replayed once",
       {Data(
            R"({"type":"response.output_item.done","item":{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","queries":["a","b"],"sources":[{"url":"https://x.example","title":"X"}]}}})"),
        Data(
            R"({"type":"response.output_item.done","item":{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","queries":["a","b"],"sources":[{"url":"https://x.example","title":"X"}]}}})"),
        completed},
       {R"(item:{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","queries":["a","b"],"sources":[{"url":"https://x.example","title":"X"}]}})",
        "search:ws_1/a\nb/1", "usage:0/0/0/0/0/stop/1", "done"},
       true},
      {"search items ignored without native search",
       {Data(
            R"({"type":"response.output_item.done","item":{"id":"ws_1","type":"web_search_call","status":"completed"}})"),
        completed},
       {"usage:0/0/0/0/0/stop/1", "done"}},
      {"usage without total, cache above input",
       {Data(
           R"({"type":"response.completed","response":{"id":"r","usage":{"input_tokens":3,"output_tokens":4,"input_tokens_details":{"cached_tokens":9},"output_tokens_details":{"reasoning_tokens":2}}}})")},
       {"usage:3/4/7/9/0/stop/1", "done"}},
      {"failed with an API key complaint",
       {Data(
           R"({"type":"response.failed","response":{"id":"r","error":{"code":"invalid_api_key","message":"Incorrect API key"}}})")},
       {"error:authentication failed for provider \"fake\" (HTTP 401): the API key is invalid or "
        "expired \u2014 update it (in .env or your environment) and retry, or run `quillmar "
        "setup`"}},
      {"failed with a message",
       {Data(
            R"({"type":"response.output_item.done","item":{"id":"rs_3","type":"reasoning","status":"completed","encrypted_content":"e"}})"),
        Data(
            R"({"type":"response.failed","response":{"id":"r","error":{"code":"server_error","message":"boom"}}})")},
       {"error:responses: boom",
        R"(item:{"id":"rs_3","type":"reasoning","status":"completed","encrypted_content":"e"})"}},
      {"failed without details",
       {Data(R"({"type":"response.failed"})")},
       {"error:responses: response failed"}},
      {"incomplete at the output limit",
       {Data(R"({"type":"response.output_text.delta","item_id":"m","delta":"par"})"),
        Data(
            R"({"type":"response.incomplete","response":{"id":"r","incomplete_details":{"reason":"max_output_tokens"}}})")},
       {"text:par", "reasoning-state:incomplete", "usage:0/0/0/0/0/length/1", "done"}},
      {"done marker alone", {"data: [DONE]\n\n"}, {"done"}},
      {"malformed and foreign lines are skipped",
       {": keep-alive\n\n", "event: response.output_text.delta\n", "data: {not json\n\n",
        Data(R"({"type":"response.output_text.delta","delta":7})"),
        Data(R"({"type":"response.created","response":{"id":"x"}})"),
        Data(R"({"type":"response.output_text.delta","item_id":"m","delta":"ok"})"), completed},
       {"text:ok", "usage:0/0/0/0/0/stop/1", "done"}},
      {"no terminal event",
       {Data(R"({"type":"response.output_text.delta","item_id":"m","delta":"cut"})")},
       {"text:cut", "error:responses: stream ended before its terminal event: unexpected EOF"}},
  };
  for (const Case& c : cases) {
    server_->Enqueue(kPath, Response::Sse(c.Events));
    auto client = NewClient({.WebSearch = c.WebSearch});
    EXPECT_EQ(Run(*client, Hello()), c.Chunks) << c.Name;
  }
}

TEST_F(StreamTest, MalformedEventsAreCountedNeverTakenForSuccess) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log, base::LogLevel::kWarn);
  const std::string malformed[] = {"data: {not json\n\n",
                                   Data(R"({"type":"response.output_text.delta","delta":7})"),
                                   Data(R"({"type":"response.completed","response":[]})")};
  struct Case {
    const char* Name;
    bool Completed;
    std::vector<std::string> Chunks;
  } cases[] = {
      {"then completed", true, {"usage:0/0/0/0/0/stop/1", "done"}},
      // Only broken events and no end: the stream failed, whatever came.
      {"and nothing else",
       false,
       {"error:responses: stream ended before its terminal event: unexpected EOF"}},
  };
  for (const Case& c : cases) {
    log->Clear();
    std::vector<std::string> events(std::begin(malformed), std::end(malformed));
    if (c.Completed) {
      events.push_back(
          Data(R"({"type":"response.completed","response":{"id":"resp_1","output":[]}})"));
    }
    server_->Enqueue(kPath, Response::Sse(events));
    auto client = NewClient();
    EXPECT_EQ(Run(*client, Hello()), c.Chunks) << c.Name;
    std::vector<base::LogRecord> records = log->Records();
    ASSERT_EQ(records.size(), 1u) << c.Name;
    EXPECT_EQ(base::FormatLogLine(records[0], false),
              base::FormatLogLine(
                  {.Level = base::LogLevel::kWarn,
                   .Message = "responses: ignored malformed stream events",
                   .Attrs = {base::LogAttr("provider", "fake"), base::LogAttr("count", 3)}},
                  false))
        << c.Name;
  }
}

TEST_F(StreamTest, CallEventsReportOneCompleteCall) {
  server_->Enqueue(
      kPath,
      Response::Sse({
          Data(
              R"({"type":"response.output_item.added","item":{"id":"fc_1","type":"function_call","call_id":"c1","name":"edit"}})"),
          Data(
              R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"a\":"})"),
          Data(
              R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"1234567"})"),
          Data(
              R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"a\":1}"})"),
          Data(
              R"({"type":"response.output_item.done","item":{"id":"fc_1","type":"function_call","call_id":"c1","name":"edit","arguments":"{\"a\":2}"}})"),
          Data(
              R"({"type":"response.output_item.added","item":{"id":"fc_2","type":"function_call","call_id":"c2","name":"never"}})"),
          Data(R"({"type":"response.completed","response":{"id":"resp_9"}})"),
      }));
  auto client = NewClient();
  EXPECT_EQ(Run(*client, Hello()),
            (std::vector<std::string>{"start:c1/edit", "args:c1/5", "args:c1/12",
                                      R"(call:c1/edit/{"a":1})", "start:c2/never",
                                      "usage:0/0/0/0/0/stop/1", "done"}));

  // The remembered conversation holds the completed call only, with the
  // arguments its last item carried.
  transcript::Message answer{.Role = "assistant"};
  answer.ToolCalls.push_back(
      transcript::ToolCall{.Id = "c1", .Name = "edit", .Arguments = R"({"a":2})"});
  std::vector<transcript::Message> conversation = Hello().Messages;
  conversation.push_back(answer);
  EXPECT_EQ(client->Continuation(), (std::pair<std::string, std::string>{
                                        "resp_9", ConversationDigest(*client, conversation)}));
}

TEST_F(StreamTest, ContinuationAndStaleIdFallback) {
  auto client = NewClient();
  server_->Enqueue(kPath,
                   Response::Sse(fakevendor::ResponsesEvents(fakevendor::TextAnswer("hello"))));
  Request first = Hello();
  EXPECT_EQ(Run(*client, first).back(), "done");

  Request second = first;
  second.Messages.push_back(transcript::Message{.Role = "assistant", .Content = "hello"});
  second.Messages.push_back(transcript::Message{.Role = "user", .Content = "more"});
  server_->Enqueue(
      kPath, Response::Json(400, fakevendor::OpenAiErrorJson(
                                     "Previous response with id 'resp_fake' not found.",
                                     "invalid_request_error", "previous_response_not_found")));
  server_->Enqueue(kPath,
                   Response::Sse(fakevendor::ResponsesEvents(fakevendor::TextAnswer("again"))));
  std::vector<std::string> chunks = Run(*client, second);
  EXPECT_EQ(chunks.back(), "done");
  EXPECT_NE(std::find(chunks.begin(), chunks.end(), "usage:10/5/15/0/10/stop/2"), chunks.end())
      << "both attempts are counted";

  std::vector<fakevendor::RecordedRequest> sent = server_->Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      sent[1].Body,
      R"({"model":"fake-model","stream":true,"input":"more","previous_response_id":"resp_fake"})");
  EXPECT_EQ(
      sent[2].Body,
      R"({"model":"fake-model","stream":true,"input":[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"},{"role":"user","content":"more"}]})");
}

TEST_F(StreamTest, ContinuationClearedByResponsesWithoutCompletion) {
  auto client = NewClient();
  server_->Enqueue(kPath, Response::Sse(fakevendor::ResponsesEvents(fakevendor::TextAnswer("x"))));
  Run(*client, Hello());
  ASSERT_EQ(client->Continuation().first, "resp_fake");
  // A stream that breaks off leaves the state as it was...
  server_->Enqueue(
      kPath, Response::Sse({Data(R"({"type":"response.output_text.delta","delta":"a"})")}).Tear());
  Run(*client, Hello());
  EXPECT_EQ(client->Continuation().first, "resp_fake");
  // ...one that ends with the done marker alone clears it.
  server_->Enqueue(kPath, Response::Sse({"data: [DONE]\n\n"}));
  Run(*client, Hello());
  EXPECT_EQ(client->Continuation(), (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(StreamTest, FailuresBeforeTheStream) {
  auto client = NewClient();
  server_->Enqueue(
      kPath, Response::Json(401, fakevendor::OpenAiErrorJson("bad key", "invalid_request_error")));
  base::Result<base::Channel<transcript::Chunk>> stream =
      client->Stream(base::Background(), Hello());
  ASSERT_FALSE(stream.has_value());
  const AuthError* auth = base::As<AuthError>(stream.error());
  ASSERT_NE(auth, nullptr) << stream.error().Message();
  EXPECT_EQ(auth->Status, 401);
  EXPECT_TRUE(auth->HasKey);

  // A stale-looking failure of a full request is not retried.
  server_->Enqueue(
      kPath, Response::Json(400, fakevendor::OpenAiErrorJson("previous response not found", "x")));
  EXPECT_FALSE(client->Stream(base::Background(), Hello()).has_value());
  EXPECT_EQ(server_->RequestCount(), 2u);
}

TEST_F(StreamTest, UnusableProxyFailsEveryStream) {
  // Built directly (New never fails), the client keeps the reason and
  // reports it on every call rather than reaching the vendor directly.
  Config config;
  config.Name = "fake";
  config.BaseUrl = server_->BaseUrl() + "/v1";
  config.Model = "m";
  config.Proxy = {.Mode = "custom", .Url = "gopher://proxy.example:70"};
  auto client = New(std::move(config));
  for (int i = 0; i < 2; ++i) {
    base::Result<base::Channel<transcript::Chunk>> stream =
        client->Stream(base::Background(), Hello());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().Message(),
              "responses: network proxy_url scheme \"gopher\": must be http|https|socks5|socks5h");
  }
  client->CloseIdleConnections();  // no HTTP client: nothing to close
  EXPECT_EQ(server_->ConnectionCount(), 0u);
}

TEST_F(StreamTest, CloseIdleConnectionsEndsPooledConnections) {
  auto client = NewClient();
  Run(*client, Hello());
  Run(*client, Hello());
  ASSERT_EQ(server_->ConnectionCount(), 1u) << "a finished stream leaves its connection pooled";
  client->CloseIdleConnections();
  Run(*client, Hello());
  EXPECT_EQ(server_->ConnectionCount(), 2u) << "the pooled connection was closed";
  EXPECT_EQ(server_->RequestCount(), 3u);
}

TEST_F(StreamTest, InterruptedStreams) {
  struct Case {
    const char* Name;
    Response Response;
    std::string Reason;
  } cases[] = {
      {"torn", Response::Sse({Data(R"({"type":"response.output_text.delta","delta":"a"})")}).Tear(),
       "premature_eof"},
      {"reset",
       Response::Sse({Data(R"({"type":"response.output_text.delta","delta":"a"})")}).Reset(), ""},
      {"silent",
       Response::Sse({Data(R"({"type":"response.output_text.delta","delta":"a"})")})
           .Stall(seconds(20)),
       "idle_timeout"},
  };
  for (Case& c : cases) {
    server_->Enqueue(kPath, c.Response);
    auto client = NewClient({}, ClientOptions{.IdleTimeout = milliseconds(300)});
    base::Result<base::Channel<transcript::Chunk>> stream =
        client->Stream(base::Background(), Hello());
    ASSERT_TRUE(stream.has_value()) << c.Name;
    std::vector<transcript::Chunk> chunks = Drain(*stream);
    ASSERT_FALSE(chunks.empty()) << c.Name;
    const transcript::Chunk& last = chunks.back();
    ASSERT_EQ(last.Type, transcript::kChunkError) << c.Name << ": " << Summary(last);
    EXPECT_TRUE(IsStreamInterrupted(last.Extra().Err))
        << c.Name << ": " << last.Extra().Err.Message();
    if (!c.Reason.empty()) EXPECT_EQ(StreamInterruptReason(last.Extra().Err), c.Reason) << c.Name;
    if (c.Reason == "idle_timeout") {
      EXPECT_EQ(last.Extra().Err.Message(), "responses: stream idle timeout after 300ms") << c.Name;
    }
  }
}

TEST_F(StreamTest, OverlongLineEndsTheStream) {
  // A line of the longest length (with its line feed) is read; one byte more is not.
  std::string prefix = R"(data: {"type":"response.output_text.delta","delta":")";
  std::string fits = prefix + std::string(kMaxStreamLineBytes - prefix.size() - 3, 'x') + "\"}\n";
  ASSERT_EQ(fits.size(), kMaxStreamLineBytes);
  std::string completed = Data(R"({"type":"response.completed","response":{"id":"r"}})");
  server_->Enqueue(kPath, Response::Sse({fits, completed}));
  EXPECT_EQ(Run(*NewClient(), Hello()).back(), "done");

  std::string huge = prefix + std::string(kMaxStreamLineBytes - prefix.size() - 2, 'x') + "\"}\n";
  server_->Enqueue(kPath, Response::Sse({huge, completed}));
  auto client = NewClient();
  std::vector<std::string> chunks = Run(*client, Hello());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], "error:responses: read stream: stream scanner: line too long");
}

TEST_F(StreamTest, HeldOutputIsBounded) {
  // Arguments that keep growing end the stream with an error instead of
  // memory without bound, and the partial call is never reported complete.
  std::vector<std::string> events = {Data(
      R"({"type":"response.output_item.added","item":{"id":"fc","type":"function_call","call_id":"c","name":"w"}})")};
  for (int i = 0; i < 8; ++i) {
    events.push_back(Data(
        R"({"type":"response.function_call_arguments.delta","item_id":"fc","delta":"0123456789"})"));
  }
  events.push_back(Data(R"({"type":"response.completed","response":{"id":"r"}})"));
  server_->Enqueue(kPath, Response::Sse(events));
  // The call's entry counts 2 x 2 + 64 bytes, its call id and name 2.
  auto client = NewClient({}, ClientOptions{.StreamStateLimit = 115});
  EXPECT_EQ(
      Run(*client, Hello()),
      (std::vector<std::string>{"start:c/w", "args:c/10", "args:c/20", "args:c/30", "args:c/40",
                                "error:responses: stream holds more than 115 bytes of output"}));
  EXPECT_EQ(client->Continuation().first, "");

  // So do many calls without arguments.
  events.clear();
  for (int i = 0; i < 50; ++i) {
    events.push_back(Data(fmt::format(
        R"({{"type":"response.output_item.added","item":{{"id":"fc{}","type":"function_call"}}}})",
        i)));
  }
  events.push_back(Data(R"({"type":"response.completed","response":{"id":"r"}})"));
  server_->Enqueue(kPath, Response::Sse(events));
  auto many = NewClient({}, ClientOptions{.StreamStateLimit = 1000});
  std::vector<std::string> chunks = Run(*many, Hello());
  EXPECT_EQ(chunks.size(), 15u);
  EXPECT_EQ(chunks.back(), "error:responses: stream holds more than 1000 bytes of output");
}

TEST_F(StreamTest, CancelledConsumerEndsWithoutFinalChunk) {
  std::vector<std::string> events;
  for (int i = 0; i < 200; ++i) {
    events.push_back(Data(R"({"type":"response.output_text.delta","item_id":"m","delta":"x"})"));
  }
  events.push_back(Data(R"({"type":"response.completed","response":{"id":"r"}})"));
  server_->Enqueue(kPath, Response::Sse(events));
  auto client = NewClient();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<base::Channel<transcript::Chunk>> stream = client->Stream(ctx, Hello());
  ASSERT_TRUE(stream.has_value());
  std::optional<transcript::Chunk> first = stream->Recv();
  ASSERT_TRUE(first.has_value());
  cancel();
  std::vector<transcript::Chunk> rest = Drain(*stream);
  ASSERT_LE(rest.size(), 64u) << "only what was buffered";
  for (const transcript::Chunk& c : rest) EXPECT_EQ(c.Type, transcript::kChunkText) << Summary(c);
  EXPECT_EQ(client->Continuation().first, "") << "no terminal event was read";
}

TEST_F(StreamTest, HeadersOfVendorRoutes) {
  // DashScope's session cache header and the OpenCode identity go only to
  // their own hosts; the fake server stands in for them through request_url.
  struct Case {
    const char* BaseUrl;
    const char* SessionCache;
    bool Opencode;
  } cases[] = {
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", "enable", false},
      {"https://opencode.ai/zen/go/v1", "", true},
      {"https://api.openai.com/v1", "", false},
  };
  for (const Case& c : cases) {
    Config config;
    config.Name = "fake";
    config.BaseUrl = c.BaseUrl;
    config.Model = "m";
    config.RequestUrl = server_->BaseUrl() + kPath;
    auto client = New(config);
    server_->Enqueue(kPath, Response::Sse({"data: [DONE]\n\n"}));
    Run(*client, Hello());
    fakevendor::RecordedRequest sent = server_->Requests().back();
    EXPECT_EQ(sent.Header("x-dashscope-session-cache"), c.SessionCache) << c.BaseUrl;
    // Sent even without a key (the server drops the trailing blank).
    EXPECT_EQ(sent.Header("Authorization"), "Bearer") << c.BaseUrl;
    if (c.Opencode) {
      EXPECT_EQ(sent.Header("User-Agent"), "Quillmar") << c.BaseUrl;
      EXPECT_EQ(sent.Header("x-opencode-session"),
                client->IdentityHeaders().Get("X-Opencode-Session"));
      // A session's prompt-cache key, when the caller gives one, replaces
      // the client's own session value.
      base::Context session = WithCacheSession(base::Background(), "session-1");
      server_->Enqueue(kPath, Response::Sse({"data: [DONE]\n\n"}));
      base::Result<base::Channel<transcript::Chunk>> stream = client->Stream(session, Hello());
      ASSERT_TRUE(stream.has_value()) << stream.error().Message();
      Drain(*stream);
      EXPECT_EQ(server_->Requests().back().Header("x-opencode-session"), CacheSessionKey(session));
      EXPECT_TRUE(CacheSessionKey(session).starts_with("quillmar-"));
    } else {
      EXPECT_EQ(sent.Header("x-opencode-session"), "") << c.BaseUrl;
    }
  }
}

TEST_F(StreamTest, KeyNeverFollowsARedirectToAnotherHost) {
  base::Result<std::unique_ptr<fakevendor::Server>> other = fakevendor::Server::Start();
  ASSERT_TRUE(other.has_value());
  std::string elsewhere = "http://localhost:" + std::to_string((*other)->Port()) + kPath;
  (*other)->Enqueue(kPath, Response::Sse({"data: [DONE]\n\n"}));
  server_->Enqueue(kPath, Response::Json(307, "").Header("Location", elsewhere));
  auto client = NewClient();
  EXPECT_EQ(Run(*client, Hello()), std::vector<std::string>{"done"});
  ASSERT_EQ((*other)->RequestCount(), 1u);
  EXPECT_EQ((*other)->Requests()[0].Header("Authorization"), "");

  server_->Enqueue(kPath, Response::Json(307, "").Header("Location", elsewhere));
  auto strict = NewClient({.RejectRedirects = true});
  base::Result<base::Channel<transcript::Chunk>> stream =
      strict->Stream(base::Background(), Hello());
  ASSERT_FALSE(stream.has_value());
  const ApiError* api = base::As<ApiError>(stream.error());
  ASSERT_NE(api, nullptr) << stream.error().Message();
  EXPECT_EQ(api->Status, 307);
  EXPECT_EQ((*other)->RequestCount(), 1u);
}

// Everything a stream holds while its consumer is stalled (reply body, line
// buffer, decoded chunks), over a vendor with far more to send: at most a
// mebibyte beyond the one longest event's text. The client is stateless: a
// stateful one also keeps the answer so far, which its continuation needs.
TEST(ResponsesHeldBytesTest, AStalledStreamHoldsAtMostAMebibyte) {
  if (!testing::HeapBytesInUse()) GTEST_SKIP() << "this build does not count heap bytes";
  constexpr size_t kBound = 1024 * 1024;
  for (const auto& c : testing::modelstream::StalledCases(kMaxStreamLineBytes)) {
    auto held = testing::modelstream::StalledStreamHolds(c, [](const std::string& base_url) {
      Config config;
      config.Name = "fake";
      config.ApiKey = "k";
      config.BaseUrl = base_url + "/v1/";
      config.Model = "fake-model";
      config.Mode = "stateless";
      return base::Result<ProviderPtr>(New(std::move(config)));
    });
    for (const auto& h : held)
      EXPECT_LE(h.Bytes, kBound + c.LongestText) << c.Name << ", " << h.Stall;
  }
}

}  // namespace
}  // namespace quillmar::provider::responses
