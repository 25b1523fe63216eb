// The chat client against the fake vendor over loopback: whole answers,
// streamed tool calls, usage, every failure class, a stalled stream, a
// cancelled consumer and credentials on redirects.
#include <gtest/gtest.h>

#include "base/context.h"
#include "http/curl_client.h"
#include "http/curl_client_internal.h"
#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"
#include "provider/send_with_retry.h"
#include "provider/stream_scanner.h"
#include "testing/eventually.h"
#include "testing/heap_bytes.h"
#include "testing/modelstream/stalled_stream.h"

namespace quillmar::provider::openai {
namespace {

using namespace std::chrono_literals;
namespace fv = fakevendor;

constexpr char kPath[] = "/v1/chat/completions";

// The vendor's side of the stalled-stream cases, in a copy of this binary.
[[maybe_unused]] ::testing::Environment* const kVendorPeer =
    ::testing::AddGlobalTestEnvironment(new testing::modelstream::VendorPeerEnvironment(
        kPath, StreamScanner::kMaxBuffer, fv::ChatCompletionEvents));

std::vector<transcript::Chunk> Collect(const base::Channel<transcript::Chunk>& channel) {
  std::vector<transcript::Chunk> chunks;
  while (std::optional<transcript::Chunk> chunk = channel.Recv())
    chunks.push_back(std::move(*chunk));
  return chunks;
}

// A compact picture of a chunk sequence: "text:Hi reasoning:x start:id/name
// call:id/name/args usage:p/c/hit/miss done error".
std::string Describe(const std::vector<transcript::Chunk>& chunks) {
  std::string out;
  for (const transcript::Chunk& c : chunks) {
    if (!out.empty()) out += ' ';
    switch (c.Type) {
      case transcript::kChunkText:
        out += "text:" + c.Text;
        break;
      case transcript::kChunkReasoning:
        out += c.Extra().ReasoningState.empty() ? "reasoning:" + c.Text
                                                : "reasoning-state:" + c.Extra().ReasoningState;
        break;
      case transcript::kChunkToolCallStart:
        out += "start:" + c.Extra().ToolCall->Id + "/" + c.Extra().ToolCall->Name;
        break;
      case transcript::kChunkToolCallArgsDelta:
        out += fmt::format("progress:{}", c.Extra().ArgChars);
        break;
      case transcript::kChunkToolCall:
        out += "call:" + c.Extra().ToolCall->Id + "/" + c.Extra().ToolCall->Name + "/" +
               (c.Extra().ToolCall->Arguments.size() > 40
                    ? fmt::format("<{} bytes>", c.Extra().ToolCall->Arguments.size())
                    : c.Extra().ToolCall->Arguments);
        break;
      case transcript::kChunkUsage:
        out += fmt::format("usage:{}/{}/{}/{}", c.Extra().Usage->PromptTokens,
                           c.Extra().Usage->CompletionTokens, c.Extra().Usage->CacheHitTokens,
                           c.Extra().Usage->CacheMissTokens);
        break;
      case transcript::kChunkDone:
        out += "done";
        break;
      case transcript::kChunkError:
        out += "error";
        break;
      default:
        out += "other";
        break;
    }
  }
  return out;
}

std::string Event(const nlohmann::json& data) { return fv::SseEvent(data); }

nlohmann::json Delta(nlohmann::json delta, nlohmann::json finish = nullptr) {
  return {{"choices",
           {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}}}};
}

class ChatStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }

  std::shared_ptr<Client> MakeClient(provider::Settings settings = {}, ClientOptions options = {}) {
    Config config;
    config.Name = "fake";
    config.BaseUrl = server_->BaseUrl() + "/v1/";
    config.Model = "fake-model";
    config.ApiKey = "sk-test";
    config.Settings = std::move(settings);
    auto client = NewClient(config, std::move(options));
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    return client ? *client : nullptr;
  }

  static Request Ask(std::string text) {
    Request request;
    transcript::Message user;
    user.Role = std::string(transcript::kRoleUser);
    user.Content = std::move(text);
    request.Messages.push_back(std::move(user));
    return request;
  }

  std::unique_ptr<fv::Server> server_;
};

TEST_F(ChatStreamTest, TextAnswerEndsWithUsageAndDone) {
  auto client = MakeClient();
  auto channel = client->Stream(base::Background(), Ask("Hi"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::vector<transcript::Chunk> chunks = Collect(*channel);
  EXPECT_EQ(Describe(chunks), "text:Hello from the fake vendor. usage:10/5/0/0 done");
  EXPECT_EQ(chunks[1].Extra().Usage->FinishReason, "stop");
  EXPECT_EQ(chunks[1].Extra().Usage->RequestCount, 1);

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, kPath);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].Header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Body,
            R"({"model":"fake-model","messages":[{"role":"user","content":"Hi"}],"stream":true,)"
            R"("stream_options":{"include_usage":true}})"
            "\n");
}

TEST_F(ChatStreamTest, StreamedToolCallWithArgumentsInPieces) {
  fv::Answer answer;
  answer.ReasoningPieces = {"Need ", "a file."};
  std::string big(5000, 'x');
  answer.ToolCalls.push_back(
      {"call_7",
       "read_file",
       {"{\"path\":", "\"a.txt\",", "\"pad\":\"" + big.substr(0, 2500), big.substr(2500) + "\"}"}});
  server_->Enqueue(kPath, fv::Response::Sse(fv::ChatCompletionEvents(answer)));
  auto client = MakeClient();
  auto channel = client->Stream(base::Background(), Ask("read it"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::vector<transcript::Chunk> chunks = Collect(*channel);
  std::string args = "{\"path\":\"a.txt\",\"pad\":\"" + big + "\"}";
  // Progress when the arguments first reach 2,048 and 4,096 bytes; the
  // assembled call after the usage, at the end.
  EXPECT_EQ(Describe(chunks),
            "reasoning:Need  reasoning:a file. start:call_7/read_file progress:2523 progress:5025 "
            "usage:10/5/0/0 call:call_7/read_file/<5025 bytes> done");
  ASSERT_EQ(chunks.size(), 8u);
  EXPECT_EQ(chunks[6].Extra().ToolCall->Arguments, args);
}

TEST_F(ChatStreamTest, UsageWithCacheHitsAndOutOfOrderToolIndices) {
  server_->Enqueue(
      kPath,
      fv::Response::Sse({
          Event(Delta({{"tool_calls",
                        {{{"index", 1}, {"function", {{"name", "b"}, {"arguments", "{}"}}}}}}})),
          Event(Delta({{"tool_calls",
                        {{{"index", 0},
                          {"id", "x"},
                          {"function", {{"name", "a"}, {"arguments", "[1]"}}}}}}})),
          Event(Delta(nlohmann::json::object(), "tool_calls")),
          Event({{"choices", nlohmann::json::array()},
                 {"usage",
                  {{"prompt_tokens", 1000},
                   {"completion_tokens", 20},
                   {"prompt_cache_hit_tokens", 600},
                   {"prompt_cache_miss_tokens", 400}}}}),
          "data: [DONE]\n\n",
      }));
  auto client = MakeClient();
  auto channel = client->Stream(base::Background(), Ask("go"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::vector<transcript::Chunk> chunks = Collect(*channel);
  EXPECT_EQ(Describe(chunks),
            "start:/b start:x/a usage:1000/20/600/400 call:x/a/[1] call:call_1/b/{} done");
  EXPECT_EQ(chunks[2].Extra().Usage->TotalTokens, 1020);
  EXPECT_EQ(chunks[2].Extra().Usage->FinishReason, "tool_calls");
}

TEST_F(ChatStreamTest, ReasoningFieldsOfADelta) {
  using nlohmann::json;
  struct Case {
    std::string Name;
    json Delta;
    std::string Seen;  // Describe of the chunks before "done"
  };
  const Case cases[] = {
      // The vendor sent the field empty: the turn loop must hear of it.
      {"empty reasoning_content", {{"reasoning_content", ""}}, "reasoning-state:empty"},
      {"empty reasoning_content and reasoning",
       {{"reasoning_content", ""}, {"reasoning", ""}},
       "reasoning-state:empty"},
      {"null reasoning_content is absent", {{"reasoning_content", nullptr}}, ""},
      {"null reasoning_content beside empty reasoning",
       {{"reasoning_content", nullptr}, {"reasoning", ""}},
       ""},
      {"empty reasoning alone", {{"reasoning", ""}}, ""},
      {"reasoning when reasoning_content is empty",
       {{"reasoning_content", ""}, {"reasoning", "via reasoning"}},
       "reasoning:via reasoning"},
      {"reasoning when reasoning_content is null",
       {{"reasoning_content", nullptr}, {"reasoning", "via reasoning"}},
       "reasoning:via reasoning"},
      {"reasoning_content wins", {{"reasoning_content", "rc"}, {"reasoning", "r"}}, "reasoning:rc"},
      {"empty reasoning before text",
       {{"reasoning_content", ""}, {"content", "answer"}},
       "reasoning-state:empty text:answer"},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    server_->Enqueue(kPath,
                     fv::Response::Sse({Event(Delta(c.Delta)), Event(Delta(json::object(), "stop")),
                                        "data: [DONE]\n\n"}));
    auto channel = client->Stream(base::Background(), Ask("x"));
    ASSERT_TRUE(channel.has_value()) << c.Name << ": " << channel.error().Message();
    std::vector<transcript::Chunk> chunks = Collect(*channel);
    EXPECT_EQ(Describe(chunks), c.Seen.empty() ? "done" : c.Seen + " done") << c.Name;
    for (const transcript::Chunk& chunk : chunks) {
      if (chunk.Type == transcript::kChunkReasoning && !chunk.Extra().ReasoningState.empty()) {
        EXPECT_EQ(chunk.Text, "") << c.Name;
      }
    }
  }
}

// A think block that opens the answer text comes out as reasoning, across
// events that cut it anywhere; once it has ended, or when the answer does
// not open with one, every piece of text is handed on as it came.
TEST_F(ChatStreamTest, ThinkBlocksInTheAnswerText) {
  using nlohmann::json;
  struct Case {
    std::string Name;
    std::vector<std::string> Pieces;
    std::string Seen;  // Describe of the chunks
  };
  const Case cases[] = {
      {"block over three events",
       {"<thi", "nk>a", "b</think>c", "d"},
       "reasoning:a reasoning:b text:c text:d done"},
      {"no block", {"a", "b", "<think>c"}, "text:a text:b text:<think>c done"},
      {"tag later in the text",
       {"Hi <think>x</think>", "y"},
       "text:Hi <think>x</think> text:y done"},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    std::vector<std::string> events;
    for (const std::string& piece : c.Pieces) events.push_back(Event(Delta({{"content", piece}})));
    events.push_back(Event(Delta(json::object(), "stop")));
    events.push_back("data: [DONE]\n\n");
    server_->Enqueue(kPath, fv::Response::Sse(events));
    auto channel = client->Stream(base::Background(), Ask("x"));
    ASSERT_TRUE(channel.has_value()) << c.Name << ": " << channel.error().Message();
    EXPECT_EQ(Describe(Collect(*channel)), c.Seen) << c.Name;
  }
}

// What the consumer sees of a failed request or stream.
struct FailureCase {
  std::string Name;
  fv::Response Response;
  bool FailsAtOnce;   // Stream returns the failure, no channel
  std::string Check;  // "auth", "quota", "context", "api", "interrupted:<reason>", "plain"
  std::string Text;   // part of the failure's text
};

TEST_F(ChatStreamTest, EveryFailureClass) {
  std::string text_event = Event(Delta({{"content", "par"}}));
  std::vector<FailureCase> cases = {
      {"rejected key",
       fv::Response::Json(401, fv::OpenAiErrorJson("bad key", "invalid_request_error")), true,
       "auth", "authentication failed"},
      {"quota", fv::Response::Json(429, fv::OpenAiErrorJson("Insufficient Balance", "quota")), true,
       "quota", "quota exhausted"},
      {"context window",
       fv::Response::Json(
           400, fv::OpenAiErrorJson(
                    "This model's maximum context length is 1000 tokens. However, "
                    "you requested 2000 tokens (1900 in the messages, 100 in the completion)",
                    "invalid_request_error")),
       true, "context", "maximum context length"},
      {"server error", fv::Response::Json(503, fv::OpenAiErrorJson("overloaded", "server_error")),
       true, "api", "fake: status 503"},
      {"error event",
       fv::Response::Sse({text_event, Event({{"error", {{"message", "upstream broke"}}}})}), false,
       "plain", "fake: upstream broke"},
      {"malformed event",
       fv::Response::Sse({text_event, "data: {\"choices\":[}\n\n", "data: [DONE]\n\n"}), false,
       "plain", "fake: decode stream: "},
      {"truncated last event", fv::Response::Sse({text_event, "data: {\"choices\":[{\"delta\""}),
       false, "interrupted:premature_eof", "unexpected EOF: fake: decode stream"},
      {"ended before completion", fv::Response::Sse({text_event}), false,
       "interrupted:premature_eof", "fake: stream ended before completion: unexpected EOF"},
      {"torn connection", fv::Response::Sse({text_event}).Tear(), false,
       "interrupted:premature_eof", "fake: read stream: "},
      {"reset connection", fv::Response::Sse({text_event}).Reset(), false,
       "interrupted:connection_reset", "fake: read stream: "},
      {"line over 1 MiB",
       fv::Response::Sse({text_event, "data: " + std::string(1 << 20, 'x') + "\n\n"}), false,
       "plain", "fake: read stream: stream scanner: line too long"},
  };
  auto client = MakeClient();
  for (FailureCase& c : cases) {
    server_->Enqueue(kPath, c.Response);
    base::Context ctx = WithManagedRecovery(base::Background());
    auto channel = client->Stream(ctx, Ask("x"));
    base::Error err;
    if (c.FailsAtOnce) {
      ASSERT_FALSE(channel.has_value()) << c.Name;
      err = channel.error();
    } else {
      ASSERT_TRUE(channel.has_value()) << c.Name << ": " << channel.error().Message();
      std::vector<transcript::Chunk> chunks = Collect(*channel);
      ASSERT_FALSE(chunks.empty()) << c.Name;
      EXPECT_EQ(chunks.back().Type, transcript::kChunkError) << c.Name << ": " << Describe(chunks);
      // Nothing assembled is reported from a failed stream.
      for (const transcript::Chunk& chunk : chunks)
        EXPECT_NE(chunk.Type, transcript::kChunkDone) << c.Name;
      err = chunks.back().Extra().Err;
    }
    EXPECT_NE(err.Message().find(c.Text), std::string::npos) << c.Name << ": " << err.Message();
    if (c.Check == "auth") EXPECT_NE(base::As<AuthError>(err), nullptr) << c.Name;
    if (c.Check == "quota") EXPECT_TRUE(AsQuotaError(err).has_value()) << c.Name;
    if (c.Check == "context") EXPECT_NE(AsContextLimitError(err), nullptr) << c.Name;
    if (c.Check == "api") EXPECT_EQ(base::As<ApiError>(err)->Status, 503) << c.Name;
    if (c.Check == "plain")
      EXPECT_FALSE(IsStreamInterrupted(err)) << c.Name << ": " << err.Message();
    if (c.Check.starts_with("interrupted:")) {
      EXPECT_EQ(StreamInterruptReason(err), c.Check.substr(12)) << c.Name << ": " << err.Message();
    }
  }
}

TEST_F(ChatStreamTest, RejectedToolSchemaNamesOurTool) {
  struct Case {
    std::string Name;
    int Status;
    std::string VendorMessage;
    std::string ToolContext;  // "" when the failure stays as it came
  };
  const Case cases[] = {
      {"mcp tool by position", 400, "Invalid schema: tool 1 function parameters are invalid",
       "Provider tool 1 maps to Quillmar tool \"mcp__files__read\" (MCP server \"files\", tool "
       "\"read\")."},
      {"plain tool, any case", 422, "TOOL 0  FUNCTION has a bad schema",
       "Provider tool 0 maps to Quillmar tool \"edit\"."},
      {"position past the tools sent", 400, "tool 2 function is invalid", ""},
      {"no position named", 400, "the tools are invalid", ""},
  };
  Request request = Ask("x");
  request.Tools = {ToolSchema{.Name = "edit"}, ToolSchema{.Name = "mcp__files__read"}};
  auto client = MakeClient();
  for (const Case& c : cases) {
    server_->Enqueue(
        kPath, fv::Response::Json(c.Status,
                                  fv::OpenAiErrorJson(c.VendorMessage, "invalid_request_error")));
    auto channel = client->Stream(base::Background(), request);
    ASSERT_FALSE(channel.has_value()) << c.Name;
    const ApiError* rejected = base::As<ApiError>(channel.error());
    ASSERT_NE(rejected, nullptr) << c.Name << ": " << channel.error().Message();
    EXPECT_EQ(rejected->Status, c.Status) << c.Name;
    EXPECT_EQ(rejected->ToolContext, c.ToolContext) << c.Name;
    EXPECT_NE(channel.error().Message().find(c.VendorMessage), std::string::npos)
        << c.Name << ": " << channel.error().Message();
  }
}

TEST_F(ChatStreamTest, ClosingIdleConnectionsMakesTheNextStreamDialAnew) {
  auto client = MakeClient();
  auto answer = [&] {
    auto channel = client->Stream(base::Background(), Ask("x"));
    ASSERT_TRUE(channel.has_value()) << channel.error().Message();
    EXPECT_EQ(Collect(*channel).back().Type, transcript::kChunkDone);
  };
  answer();
  answer();
  EXPECT_EQ(server_->ConnectionCount(), 1u);  // kept alive between streams
  client->CloseIdleConnections();
  answer();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  answer();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
}

// Hands out the bodies of a real client's replies, so a test can see what
// a body holds while its stream's consumer is stalled.
class BodyWatchingHttp : public http::Client {
 public:
  base::Result<http::Response> Do(const base::Context& ctx, const http::Request& request) override {
    base::Result<http::Response> response = inner_.Do(ctx, request);
    if (response) last_body_ = response->Body;
    return response;
  }
  std::shared_ptr<http::Body> LastBody() const { return last_body_; }

 private:
  http::CurlClient inner_;
  std::shared_ptr<http::Body> last_body_;
};

// A consumer that stops taking chunks stops the transfer: the reader waits
// with what one read decoded, and the reply body holds at most libcurl's
// receive buffer, however much the vendor still has to send.
TEST_F(ChatStreamTest, AStalledConsumerHoldsTheStreamBounded) {
  constexpr size_t kBound = 1024 * 1024;
  std::vector<std::string> events;
  for (int i = 0; i < 4000; ++i) {
    events.push_back(
        Event(Delta({{"content", std::string(4000, static_cast<char>('a' + i % 26))}})));
  }
  events.push_back("data: [DONE]\n\n");
  server_->Enqueue(kPath, fv::Response::Sse(events));  // about 16 MB
  auto http = std::make_shared<BodyWatchingHttp>();
  auto client = MakeClient({}, ClientOptions{.Http = http});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto channel = client->Stream(ctx, Ask("x"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::optional<transcript::Chunk> first = channel->Recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Text.size(), 4000u);
  // The reader is stuck handing over the rest of its read.
  ASSERT_TRUE(testing::Eventually([&] { return channel->WaitingSenders() == 1; }));
  ASSERT_NE(http->LastBody(), nullptr);
  EXPECT_LE(http::detail::HeldBodyBytes(*http->LastBody()), kBound);
  // Taking a few more chunks lets it read on, still within the bound.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(channel->Recv().has_value()) << i;
  ASSERT_TRUE(testing::Eventually([&] { return channel->WaitingSenders() == 1; }));
  EXPECT_LE(http::detail::HeldBodyBytes(*http->LastBody()), kBound);
  cancel();
  Collect(*channel);
}

// Everything a stream holds while its consumer is stalled (reply body, line
// buffer, decoded chunks), over a vendor with far more to send: at most a
// mebibyte beyond the one longest event's text.
TEST(ChatHeldBytesTest, AStalledStreamHoldsAtMostAMebibyte) {
  if (!testing::HeapBytesInUse()) GTEST_SKIP() << "this build does not count heap bytes";
  constexpr size_t kBound = 1024 * 1024;
  for (const auto& c : testing::modelstream::StalledCases(StreamScanner::kMaxBuffer)) {
    auto held = testing::modelstream::StalledStreamHolds(c, [](const std::string& base_url) {
      base::Result<std::shared_ptr<Client>> client = NewClient(
          Config{.Name = "fake", .BaseUrl = base_url + "/v1/", .Model = "m", .ApiKey = "k"}, {});
      if (!client) return base::Result<ProviderPtr>(base::Fail(client.error()));
      return base::Result<ProviderPtr>(*client);
    });
    for (const auto& h : held)
      EXPECT_LE(h.Bytes, kBound + c.LongestText) << c.Name << ", " << h.Stall;
  }
}

TEST_F(ChatStreamTest, StallTripsTheIdleWatchdog) {
  server_->Enqueue(
      kPath,
      fv::Response::Sse({Event(Delta({{"content", "partial"}})), ": keep-alive\n\n"}).Stall(30s));
  auto client = MakeClient({}, ClientOptions{.IdleTimeout = 300ms});
  auto started = std::chrono::steady_clock::now();
  auto channel = client->Stream(base::Background(), Ask("x"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::vector<transcript::Chunk> chunks = Collect(*channel);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(Describe(chunks), "text:partial error");
  EXPECT_EQ(StreamInterruptReason(chunks.back().Extra().Err), "idle_timeout");
  EXPECT_NE(chunks.back().Extra().Err.Message().find(
                "fake: stream stalled \u2014 no data for 300ms, connection likely dropped"),
            std::string::npos)
      << chunks.back().Extra().Err.Message();
}

TEST_F(ChatStreamTest, CancellationMidStreamClosesTheChannel) {
  server_->Enqueue(kPath, fv::Response::Sse({Event(Delta({{"content", "one"}})),
                                             Event(Delta({{"content", "two"}}))})
                              .Stall(30s));
  auto client = MakeClient();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto channel = client->Stream(ctx, Ask("x"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::optional<transcript::Chunk> first = channel->Recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Text, "one");
  auto started = std::chrono::steady_clock::now();
  cancel();
  // The reader gives up: whatever it still offers, the channel closes soon.
  while (channel->Recv()) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ChatStreamTest, CredentialsStayWithTheConfiguredHost) {
  auto other = fv::Server::Start();
  ASSERT_TRUE(other.has_value());
  std::string elsewhere = fmt::format("http://localhost:{}{}", (*other)->Port(), kPath);
  server_->Enqueue(kPath, fv::Response::Json(307, "{}").Header("Location", elsewhere));
  provider::Settings settings{.Headers = {{"X-Team-Token", "secret-team"}}};
  auto client = MakeClient(settings);
  auto channel = client->Stream(base::Background(), Ask("x"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  EXPECT_EQ(Collect(*channel).back().Type, transcript::kChunkDone);
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].Header("X-Team-Token"), "secret-team");
  auto redirected = (*other)->Requests();
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(redirected[0].Header("Authorization"), "");
  EXPECT_EQ(redirected[0].Header("X-Team-Token"), "");
  EXPECT_EQ(redirected[0].Body, server_->Requests()[0].Body);
}

TEST_F(ChatStreamTest, MiMoKeyHeaderIsDroppedOnRedirectToo) {
  // The "api-key" header is this client's own credential header for MiMo; a
  // redirect from any host must not carry it either.
  auto other = fv::Server::Start();
  ASSERT_TRUE(other.has_value());
  server_->Enqueue(kPath,
                   fv::Response::Json(308, "{}").Header(
                       "Location", fmt::format("http://localhost:{}{}", (*other)->Port(), kPath)));
  provider::Settings settings{.Headers = {{"api-key", "sk-copy"}}};
  auto client = MakeClient(settings);
  auto channel = client->Stream(base::Background(), Ask("x"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  Collect(*channel);
  ASSERT_EQ((*other)->Requests().size(), 1u);
  EXPECT_EQ((*other)->Requests()[0].Header("api-key"), "");
}

}  // namespace
}  // namespace quillmar::provider::openai
