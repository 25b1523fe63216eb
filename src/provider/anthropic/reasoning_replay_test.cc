#include <gtest/gtest.h>

#include "provider/anthropic/client.h"
#include "provider/anthropic/request_body.h"

namespace quillmar::provider::anthropic {
namespace {

class NoHttp : public http::Client {
 public:
  base::Result<http::Response> Do(const base::Context&, const http::Request&) override {
    return base::Fail(base::New("no network in this test"));
  }
};

constexpr const char* kNative = "";
constexpr const char* kOther = "https://gw.example";
constexpr const char* kDeepSeek = "https://api.deepseek.com/anthropic";

std::shared_ptr<Client> MakeClient(std::string base_url, std::string thinking, std::string effort) {
  auto made = New({.Name = " work ",
                   .BaseUrl = std::move(base_url),
                   .Model = "m",
                   .Settings = {.Effort = effort, .Thinking = thinking}},
                  {.Http = std::make_shared<NoHttp>()});
  EXPECT_TRUE(made.has_value());
  return std::dynamic_pointer_cast<Client>(*made);
}

const transcript::Message kToolCall{.Role = "assistant", .ToolCalls = {{.Id = "c", .Name = "t"}}};

TEST(AnthropicReplayTest, WhichMessagesRequireReplay) {
  struct Case {
    const char* Name;
    const char* BaseUrl;
    const char* Thinking;
    const char* Effort;
    transcript::Message Message;
    bool Want;
  };
  const Case cases[] = {
      {"native enabled ignores effort disabled",
       kNative,
       "enabled",
       "disabled",
       {.Role = "assistant", .ReasoningContent = "r"},
       true},
      {"other enabled with effort disabled closes the gate",
       kOther,
       "enabled",
       "disabled",
       {.Role = "assistant", .ReasoningContent = "r"},
       false},
      {"native adaptive tool call without reasoning", kNative, "adaptive", "", kToolCall, true},
      {"other adaptive tool call without reasoning", kOther, "adaptive", "", kToolCall, false},
      {"unfinished state",
       kOther,
       "adaptive",
       "",
       {.Role = "assistant", .ReasoningState = "truncated"},
       true},
      {"empty state is finished",
       kOther,
       "adaptive",
       "",
       {.Role = "assistant", .ReasoningState = ""},
       false},
      {"complete state holds nothing",
       kOther,
       "adaptive",
       "",
       {.Role = "assistant", .ReasoningState = "complete"},
       false},
      {"incomplete status without reasoning",
       kOther,
       "enabled",
       "high",
       {.Role = "assistant", .ReasoningStatus = "incomplete"},
       true},
      {"no thinking", kNative, "", "", {.Role = "assistant", .ReasoningContent = "r"}, false},
      {"deepseek reasoning text",
       kDeepSeek,
       "disabled",
       "",
       {.Role = "assistant", .ReasoningContent = " r "},
       true},
      {"deepseek thinking disabled tool call", kDeepSeek, "disabled", "", kToolCall, false},
      {"deepseek tool call", kDeepSeek, "", "high", kToolCall, true},
      {"deepseek blank reasoning",
       kDeepSeek,
       "",
       "high",
       {.Role = "assistant", .ReasoningContent = "  "},
       false},
  };
  for (const Case& c : cases) {
    auto client = MakeClient(c.BaseUrl, c.Thinking, c.Effort);
    EXPECT_EQ(client->RequiresAssistantReasoningReplay(c.Message), c.Want) << c.Name;
  }
  EXPECT_TRUE(MakeClient(kDeepSeek, "", "")->RequiresToolCallReasoning());
  EXPECT_FALSE(MakeClient(kDeepSeek, "", "disabled")->RequiresToolCallReasoning());
  EXPECT_FALSE(MakeClient(kOther, "enabled", "")->RequiresToolCallReasoning());
}

TEST(AnthropicReplayTest, ReplayedBlocks) {
  transcript::Message stored{
      .Role = "assistant",
      .ReasoningContent = "r",
      .ReasoningSignature = "sig",
      .ThinkingBlocks = {{.Type = "thinking", .Thinking = "a", .Signature = "s1"},
                         {.Type = "redacted_thinking", .Data = "opaque"}}};
  auto describe = [](const std::vector<ContentBlock>& blocks) {
    std::string out;
    for (const ContentBlock& b : blocks)
      out += b.Type + "(" + b.Thinking + "|" + b.Signature + "|" + b.Data + ")";
    return out;
  };
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kNative, "adaptive", ""), stored)),
            "thinking(a|s1|)redacted_thinking(||opaque)");
  // A closed gate replays nothing, signature or not.
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kOther, "enabled", "disabled"), stored)),
            "");
  transcript::Message signed_only{.Role = "assistant", .ReasoningSignature = "sig"};
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kNative, "enabled", ""), signed_only)),
            "thinking(|sig|)");
  transcript::Message unsigned_text{.Role = "assistant", .ReasoningContent = "r"};
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kNative, "enabled", ""), unsigned_text)),
            "");
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kOther, "enabled", ""), unsigned_text)),
            "thinking(r||)");
  EXPECT_EQ(describe(ReplayReasoningBlocks(*MakeClient(kDeepSeek, "", ""), stored)),
            "thinking(r||)");
}

TEST(AnthropicReplayTest, ConvertUnsignedReasoningToText) {
  auto native = MakeClient(kNative, "adaptive", "");
  transcript::Message unsigned_block{.Role = "assistant",
                                     .Content = "C",
                                     .ReasoningId = "id",
                                     .ReasoningState = "complete",
                                     .ThinkingBlocks = {{.Type = "thinking", .Thinking = "P"}}};
  std::optional<transcript::Message> converted = native->ConvertReasoningReplay(unsigned_block);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->Content, "P\n\nC");
  EXPECT_TRUE(converted->ThinkingBlocks.empty());
  EXPECT_TRUE(converted->ReasoningId.empty());
  EXPECT_TRUE(converted->ReasoningState.empty());

  transcript::Message signed_block = unsigned_block;
  signed_block.ThinkingBlocks[0].Signature = "s";
  EXPECT_FALSE(native->ConvertReasoningReplay(signed_block));
  transcript::Message with_call = unsigned_block;
  with_call.ToolCalls = {{.Id = "c"}};
  EXPECT_FALSE(native->ConvertReasoningReplay(with_call));
  EXPECT_FALSE(native->ConvertReasoningReplay(
      {.Role = "assistant", .Content = "C", .ReasoningContent = "  "}));
  EXPECT_EQ(native->ConvertReasoningReplay({.Role = "assistant", .ReasoningContent = "R"})->Content,
            "R");
  EXPECT_FALSE(MakeClient(kOther, "adaptive", "")->ConvertReasoningReplay(unsigned_block));
}

TEST(AnthropicReplayTest, CapabilityAnswers) {
  auto native = MakeClient(kNative, "Enabled", " High ");
  EXPECT_EQ(
      native->ReasoningReplayCapabilities(),
      (ReasoningReplayCapabilities{.Format = "anthropic-thinking", .RequireSignature = true}));
  EXPECT_FALSE(native->AllowsEmptyReasoningFallback());
  EXPECT_EQ(
      native->MissingToolCallReasoningWarningIdentity(),
      std::string(
          "anthropic\0work\0https://api.anthropic.com/v1/messages\0m\0anthropic\0enabled\0high",
          77));
  EXPECT_EQ(native->ContextBudgetPolicy(),
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::kUnknown,
                                 .LimitMode = OutputLimitMode::kRequired}));
  EXPECT_FALSE(native->SharesContextWindow());

  auto deepseek = MakeClient(kDeepSeek, "", "");
  EXPECT_FALSE(deepseek->ReasoningReplayCapabilities().RequireSignature);
  EXPECT_TRUE(deepseek->SharesContextWindow());
  EXPECT_EQ(deepseek->ContextBudgetPolicy(),
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::kShared,
                                 .AutoOutputTokens = 384000,
                                 .MaxOutputTokens = 384000,
                                 .LimitMode = OutputLimitMode::kRequired}));
  EXPECT_TRUE(deepseek->MissingToolCallReasoningWarningIdentity().find("deepseek-anthropic") !=
              std::string::npos);
}

// On the OpenCode Go plan's anthropic route the plan's output limit of the
// model sizes the shared window; elsewhere the endpoint's own rules apply.
TEST(AnthropicReplayTest, ContextBudgetOnTheOpenCodeGoPlan) {
  struct Case {
    const char* Name;
    std::string BaseUrl;
    std::string Model;
    ContextBudgetPolicy Want;
  };
  const ContextBudgetPolicy unknown{.WindowMode = ContextWindowMode::kUnknown,
                                    .LimitMode = OutputLimitMode::kRequired};
  auto shared = [](int64_t tokens) {
    return ContextBudgetPolicy{.WindowMode = ContextWindowMode::kShared,
                               .AutoOutputTokens = tokens,
                               .MaxOutputTokens = tokens,
                               .LimitMode = OutputLimitMode::kRequired};
  };
  const Case cases[] = {
      {"plan model", "https://opencode.ai/zen/go", "minimax-m2.7", shared(131072)},
      {"any case, trailing slash", "https://opencode.ai/zen/go/", " MiniMax-M2.7 ", shared(131072)},
      {"chat family's DeepSeek model", "https://opencode.ai/zen/go", "deepseek-v4-pro",
       shared(384000)},
      {"model the plan does not serve", "https://opencode.ai/zen/go", "claude-x", unknown},
      {"not the plan's https route", "http://opencode.ai/zen/go", "minimax-m2.7", unknown},
      {"another path", "https://opencode.ai/zen", "minimax-m2.7", unknown},
  };
  for (const Case& c : cases) {
    auto made = New({.BaseUrl = c.BaseUrl, .Model = c.Model}, {.Http = std::make_shared<NoHttp>()});
    ASSERT_TRUE(made.has_value()) << c.Name;
    auto client = std::dynamic_pointer_cast<Client>(*made);
    EXPECT_EQ(client->ContextBudgetPolicy(), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::provider::anthropic
