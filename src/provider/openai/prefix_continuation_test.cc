// DeepSeek answers cut off by the output limit, continued once through the
// prefix-completion URL, against the fake vendor.
#include "provider/openai/prefix_continuation.h"

#include <gtest/gtest.h>

#include "http/curl_client.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"

namespace quillmar::provider::openai {
namespace {

namespace fv = fakevendor;

constexpr char kDeepSeek[] = "https://api.deepseek.com";

// Sends requests for the DeepSeek host to the fake vendor instead.
class LoopbackHttpClient : public http::Client {
 public:
  explicit LoopbackHttpClient(std::string target) : target_(std::move(target)) {}
  base::Result<http::Response> Do(const base::Context& ctx, const http::Request& request) override {
    http::Request copy = request;
    if (copy.Url.starts_with(kDeepSeek))
      copy.Url = target_ + copy.Url.substr(sizeof(kDeepSeek) - 1);
    return inner_.Do(ctx, copy);
  }

 private:
  std::string target_;
  http::CurlClient inner_;
};

fv::Answer Cut(std::vector<std::string> text, std::vector<std::string> reasoning = {},
               int64_t prompt = 10) {
  fv::Answer answer;
  answer.TextPieces = std::move(text);
  answer.ReasoningPieces = std::move(reasoning);
  answer.FinishReason = "length";
  answer.PromptTokens = prompt;
  return answer;
}

class PrefixContinuationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }

  std::vector<transcript::Chunk> Run(provider::Settings settings = {}) {
    Config config;
    config.Name = "deepseek";
    config.BaseUrl = kDeepSeek;
    config.Model = "deepseek-v4-pro";
    config.ApiKey = "k";
    config.Settings = std::move(settings);
    auto client = NewClient(
        config, ClientOptions{.Http = std::make_shared<LoopbackHttpClient>(server_->BaseUrl())});
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    Request request;
    request.Messages.push_back(transcript::Message{.Role = "user", .Content = "write"});
    auto channel = (*client)->Stream(base::Background(), request);
    EXPECT_TRUE(channel.has_value()) << channel.error().Message();
    std::vector<transcript::Chunk> chunks;
    if (!channel) return chunks;
    while (auto chunk = channel->Recv()) chunks.push_back(std::move(*chunk));
    return chunks;
  }

  static std::string Describe(const std::vector<transcript::Chunk>& chunks) {
    std::string out;
    for (const transcript::Chunk& c : chunks) {
      if (!out.empty()) out += ' ';
      switch (c.Type) {
        case transcript::kChunkText:
          out += "text:" + c.Text;
          break;
        case transcript::kChunkReasoning:
          out += "reasoning:" + c.Text;
          break;
        case transcript::kChunkToolCallStart:
          out += "start";
          break;
        case transcript::kChunkToolCall:
          out += "call";
          break;
        case transcript::kChunkUsage:
          out += fmt::format("usage:{}/{}/{}/{}", c.Extra().Usage->PromptTokens,
                             c.Extra().Usage->CompletionTokens, c.Extra().Usage->RequestCount,
                             c.Extra().Usage->FinishReason);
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

  std::unique_ptr<fv::Server> server_;
};

constexpr char kChat[] = "/chat/completions";
constexpr char kPrefix[] = "/beta/chat/completions";

TEST_F(PrefixContinuationTest, StopNeedsNoContinuation) {
  server_->Enqueue(kChat, fv::Response::Sse(fv::ChatCompletionEvents(fv::TextAnswer("All."))));
  EXPECT_EQ(Describe(Run()), "text:All. usage:10/5/1/stop done");
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(PrefixContinuationTest, LengthIsContinuedOnceWithTheAnswerAsPrefix) {
  server_->Enqueue(kChat,
                   fv::Response::Sse(fv::ChatCompletionEvents(Cut({"Part ", "A"}, {"hmm"}))));
  // The continuation is cut again: no third request.
  server_->Enqueue(kPrefix, fv::Response::Sse(fv::ChatCompletionEvents(Cut({" and B"}, {}, 20))));
  EXPECT_EQ(Describe(Run()),
            "reasoning:hmm text:Part  text:A text: and B usage:30/10/2/length done");
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Path, kPrefix);
  nlohmann::json last = requests[1].Json()["messages"].back();
  EXPECT_EQ(last, nlohmann::json({{"role", "assistant"},
                                  {"content", "Part A"},
                                  {"prefix", true},
                                  {"reasoning_content", "hmm"}}));
}

TEST_F(PrefixContinuationTest, WhatIsNotContinued) {
  struct Case {
    std::string Name;
    fv::Answer First;
    provider::Settings Settings;
    std::string Want;
  };
  fv::Answer with_tool = Cut({"x"});
  with_tool.ToolCalls.push_back({"c1", "read", {"{}"}});
  fv::Answer no_usage = Cut({"x"});
  no_usage.Usage = false;
  std::vector<Case> cases = {
      {"tool call seen", with_tool, {}, "text:x start call usage:10/5/1/length done"},
      {"reasoning only with thinking disabled",
       Cut({}, {"r"}),
       {.Thinking = "disabled"},
       "reasoning:r usage:10/5/1/length done"},
      {"no usage at all", no_usage, {}, "text:x done"},
  };
  for (Case& c : cases) {
    size_t before = server_->RequestCount();
    server_->Enqueue(kChat, fv::Response::Sse(fv::ChatCompletionEvents(c.First)));
    EXPECT_EQ(Describe(Run(c.Settings)), c.Want) << c.Name;
    EXPECT_EQ(server_->RequestCount(), before + 1) << c.Name;
  }
}

TEST_F(PrefixContinuationTest, ReasoningOnlyIsContinuedWithEmptyPrefix) {
  server_->Enqueue(kChat, fv::Response::Sse(fv::ChatCompletionEvents(Cut({}, {"thinking"}))));
  server_->Enqueue(kPrefix, fv::Response::Sse(fv::ChatCompletionEvents(fv::TextAnswer("Done."))));
  EXPECT_EQ(Describe(Run()), "reasoning:thinking text:Done. usage:20/10/2/stop done");
  nlohmann::json last = server_->Requests()[1].Json()["messages"].back();
  EXPECT_EQ(last["content"], "");
  EXPECT_EQ(last["reasoning_content"], "thinking");
}

TEST_F(PrefixContinuationTest, FailedContinuationIsHidden) {
  server_->Enqueue(kChat, fv::Response::Sse(fv::ChatCompletionEvents(Cut({"A"}))));
  server_->Enqueue(kPrefix, fv::Response::Json(400, fv::OpenAiErrorJson("prefix rejected",
                                                                        "invalid_request_error")));
  EXPECT_EQ(Describe(Run()), "text:A usage:10/5/1/length done");

  server_->Enqueue(kChat, fv::Response::Sse(fv::ChatCompletionEvents(Cut({"A"}))));
  server_->Enqueue(kPrefix, fv::Response::Sse({}).Reset());
  EXPECT_EQ(Describe(Run()), "text:A usage:10/5/1/length done");
}

TEST(MergeUsageTest, SumsFiguresAndCounts) {
  transcript::Usage a{.PromptTokens = 10,
                      .CompletionTokens = 5,
                      .CacheHitTokens = 2,
                      .FinishReason = "length",
                      .RequestCount = 0};
  transcript::Usage b{.PromptTokens = 20,
                      .CompletionTokens = 7,
                      .CacheHitTokens = 3,
                      .FinishReason = "stop",
                      .RequestCount = 3};
  auto summed = detail::MergeUsage(a, b, true);
  EXPECT_EQ(summed->PromptTokens, 30);
  EXPECT_EQ(summed->CacheHitTokens, 5);
  EXPECT_EQ(summed->RequestCount, 4);
  EXPECT_EQ(summed->FinishReason, "stop");
  EXPECT_EQ(detail::MergeUsage(a, b, false)->RequestCount, 3);
  EXPECT_EQ(detail::MergeUsage(a, std::nullopt, true), a);
  EXPECT_EQ(detail::MergeUsage(std::nullopt, b, true), b);
}

}  // namespace
}  // namespace quillmar::provider::openai
