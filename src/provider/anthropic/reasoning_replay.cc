// How this client answers the reasoning-replay questions: which assistant
// turns must carry their reasoning back, in which form, and when unsigned
// reasoning is folded into visible text for the native endpoint.
#include "base/text.h"
#include "provider/anthropic/client.h"
#include "provider/anthropic/request_body.h"
#include "provider/opencode_go.h"

namespace quillmar::provider::anthropic {

namespace {

bool HoldsReasoning(const transcript::Message& message) {
  if (!message.ReasoningContent.empty() || !message.ReasoningSignature.empty()) return true;
  for (const transcript::ThinkingBlock& block : message.ThinkingBlocks) {
    if (!block.Thinking.empty() || !block.Signature.empty() || !block.Data.empty()) return true;
  }
  return false;
}

bool ReasoningUnfinished(const transcript::Message& message) {
  if (message.ReasoningStatus == "in_progress" || message.ReasoningStatus == "incomplete") {
    return true;
  }
  return !message.ReasoningState.empty() &&
         message.ReasoningState != transcript::kReasoningStateEmpty &&
         message.ReasoningState != transcript::kReasoningStateComplete;
}

bool CallsTools(const transcript::Message& message) {
  return !message.ToolCalls.empty() || !message.ServerSearch.empty();
}

ContentBlock ThinkingContent(std::string thinking, std::string signature) {
  ContentBlock block;
  block.Type = "thinking";
  block.Thinking = std::move(thinking);
  block.Signature = std::move(signature);
  return block;
}

}  // namespace

bool Client::ThinkingGate() const {
  if (settings_.Thinking == "adaptive") return true;
  return settings_.Thinking == "enabled" &&
         (settings_.NativeAnthropic || settings_.Effort != "disabled");
}

bool Client::RequiresToolCallReasoning() const {
  return settings_.Deepseek && settings_.Thinking != "disabled" && settings_.Effort != "disabled";
}

bool Client::RequiresReceivedReasoning(const transcript::Message& message) const {
  if (!ThinkingGate()) return false;
  if (HoldsReasoning(message) || ReasoningUnfinished(message)) return true;
  return settings_.NativeAnthropic && CallsTools(message);
}

bool Client::RequiresAssistantReasoningReplay(const transcript::Message& message) const {
  if (settings_.Deepseek) {
    if (!base::TrimSpace(message.ReasoningContent).empty()) return true;
    return CallsTools(message) && RequiresToolCallReasoning();
  }
  return RequiresReceivedReasoning(message);
}

std::string Client::MissingToolCallReasoningWarningIdentity() const {
  const std::string_view parts[] = {
      "anthropic",
      base::TrimSpace(settings_.Name),
      base::TrimSpace(settings_.RequestUrl),
      base::TrimSpace(settings_.Model),
      settings_.Deepseek ? "deepseek-anthropic" : "anthropic",
      base::TrimSpace(settings_.Thinking),
      base::TrimSpace(settings_.Effort),
  };
  std::string out;
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) out.push_back('\0');
    out.append(parts[i]);
  }
  return out;
}

provider::ReasoningReplayCapabilities Client::ReasoningReplayCapabilities() const {
  return {.Format = "anthropic-thinking",
          .RequireSignature = settings_.NativeAnthropic && !settings_.Deepseek,
          .EmptyFallback = {}};
}

std::optional<transcript::Message> Client::ConvertReasoningReplay(
    const transcript::Message& message) const {
  if (!settings_.NativeAnthropic || settings_.Deepseek) return std::nullopt;
  if (settings_.Thinking != "adaptive" && settings_.Thinking != "enabled") return std::nullopt;
  if (message.Role != transcript::kRoleAssistant || CallsTools(message) ||
      !message.ReasoningSignature.empty() || !message.ResponsesItems.empty()) {
    return std::nullopt;
  }
  std::vector<std::string_view> texts;
  if (!message.ThinkingBlocks.empty()) {
    for (const transcript::ThinkingBlock& block : message.ThinkingBlocks) {
      if (block.Type != "thinking" || !block.Signature.empty() || !block.Data.empty()) {
        return std::nullopt;
      }
      if (!block.Thinking.empty()) texts.push_back(block.Thinking);
    }
  } else if (!message.ReasoningContent.empty()) {
    texts.push_back(message.ReasoningContent);
  }
  std::string joined;
  for (std::string_view text : texts) joined.append(text);
  if (base::TrimSpace(joined).empty()) return std::nullopt;

  std::string content;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) content += "\n\n";
    content.append(texts[i]);
  }
  if (!message.Content.empty()) content += "\n\n" + message.Content;
  transcript::Message converted = message;
  converted.Content = std::move(content);
  converted.ReasoningContent.clear();
  converted.ReasoningSignature.clear();
  converted.ReasoningId.clear();
  converted.ReasoningStatus.clear();
  converted.ReasoningState.clear();
  converted.ThinkingBlocks.clear();
  return converted;
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  if (auto limits = LookupOfficialOpenCodeGo(kKind, settings_.BaseUrl, settings_.Model)) {
    return {.WindowMode = ContextWindowMode::kShared,
            .AutoOutputTokens = limits->MaxOutput,
            .MaxOutputTokens = limits->MaxOutput,
            .LimitMode = OutputLimitMode::kRequired};
  }
  if (settings_.Deepseek) {
    return {.WindowMode = ContextWindowMode::kShared,
            .AutoOutputTokens = 384000,
            .MaxOutputTokens = 384000,
            .LimitMode = OutputLimitMode::kRequired};
  }
  return {.WindowMode = ContextWindowMode::kUnknown,
          .AutoOutputTokens = 0,
          .MaxOutputTokens = 0,
          .LimitMode = OutputLimitMode::kRequired};
}

std::vector<ContentBlock> ReplayReasoningBlocks(const Client& client,
                                                const transcript::Message& message) {
  const Settings& settings = client.Settings();
  std::vector<ContentBlock> blocks;
  if (!settings.Deepseek && client.ThinkingGate() && !message.ThinkingBlocks.empty()) {
    for (const transcript::ThinkingBlock& stored : message.ThinkingBlocks) {
      ContentBlock block;
      block.Type = stored.Type;
      block.Thinking = stored.Thinking;
      block.Signature = stored.Signature;
      block.Data = stored.Data;
      blocks.push_back(std::move(block));
    }
    return blocks;
  }
  if (settings.Deepseek) {
    if (!message.ReasoningContent.empty()) {
      blocks.push_back(ThinkingContent(message.ReasoningContent, {}));
    }
    return blocks;
  }
  if (!client.ThinkingGate()) return blocks;
  if (!message.ReasoningSignature.empty()) {
    blocks.push_back(ThinkingContent(message.ReasoningContent, message.ReasoningSignature));
  } else if (!settings.NativeAnthropic && !message.ReasoningContent.empty()) {
    blocks.push_back(ThinkingContent(message.ReasoningContent, {}));
  }
  return blocks;
}

}  // namespace quillmar::provider::anthropic
