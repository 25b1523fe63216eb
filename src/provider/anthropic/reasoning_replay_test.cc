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
                   .BaseURL = std::move(base_url),
                   .Model = "m",
                   .Settings = {.Effort = effort, .Thinking = thinking}},
                  {.http = std::make_shared<NoHttp>()});
  EXPECT_TRUE(made.has_value());
  return std::dynamic_pointer_cast<Client>(*made);
}

const transcript::Message kToolCall{.Role = "assistant", .ToolCalls = {{.ID = "c", .Name = "t"}}};

TEST(AnthropicReplayTest, WhichMessagesRequireReplay) {
  struct Case {
    const char* name;
    const char* base_url;
    const char* thinking;
    const char* effort;
    transcript::Message message;
    bool want;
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
    auto client = MakeClient(c.base_url, c.thinking, c.effort);
    EXPECT_EQ(client->RequiresAssistantReasoningReplay(c.message), c.want) << c.name;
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
      out += b.type + "(" + b.thinking + "|" + b.signature + "|" + b.data + ")";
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
                                     .ReasoningID = "id",
                                     .ReasoningState = "complete",
                                     .ThinkingBlocks = {{.Type = "thinking", .Thinking = "P"}}};
  std::optional<transcript::Message> converted = native->ConvertReasoningReplay(unsigned_block);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->Content, "P\n\nC");
  EXPECT_TRUE(converted->ThinkingBlocks.empty());
  EXPECT_TRUE(converted->ReasoningID.empty());
  EXPECT_TRUE(converted->ReasoningState.empty());

  transcript::Message signed_block = unsigned_block;
  signed_block.ThinkingBlocks[0].Signature = "s";
  EXPECT_FALSE(native->ConvertReasoningReplay(signed_block));
  transcript::Message with_call = unsigned_block;
  with_call.ToolCalls = {{.ID = "c"}};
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
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::Unknown,
                                 .LimitMode = OutputLimitMode::Required}));
  EXPECT_FALSE(native->SharesContextWindow());

  auto deepseek = MakeClient(kDeepSeek, "", "");
  EXPECT_FALSE(deepseek->ReasoningReplayCapabilities().RequireSignature);
  EXPECT_TRUE(deepseek->SharesContextWindow());
  EXPECT_EQ(deepseek->ContextBudgetPolicy(),
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::Shared,
                                 .AutoOutputTokens = 384000,
                                 .MaxOutputTokens = 384000,
                                 .LimitMode = OutputLimitMode::Required}));
  EXPECT_TRUE(deepseek->MissingToolCallReasoningWarningIdentity().find("deepseek-anthropic") !=
              std::string::npos);
}

// On the OpenCode Go plan's anthropic route the plan's output limit of the
// model sizes the shared window; elsewhere the endpoint's own rules apply.
TEST(AnthropicReplayTest, ContextBudgetOnTheOpenCodeGoPlan) {
  struct Case {
    const char* name;
    std::string base_url;
    std::string model;
    ContextBudgetPolicy want;
  };
  const ContextBudgetPolicy unknown{.WindowMode = ContextWindowMode::Unknown,
                                    .LimitMode = OutputLimitMode::Required};
  auto shared = [](int64_t tokens) {
    return ContextBudgetPolicy{.WindowMode = ContextWindowMode::Shared,
                               .AutoOutputTokens = tokens,
                               .MaxOutputTokens = tokens,
                               .LimitMode = OutputLimitMode::Required};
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
    auto made =
        New({.BaseURL = c.base_url, .Model = c.model}, {.http = std::make_shared<NoHttp>()});
    ASSERT_TRUE(made.has_value()) << c.name;
    auto client = std::dynamic_pointer_cast<Client>(*made);
    EXPECT_EQ(client->ContextBudgetPolicy(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::provider::anthropic
