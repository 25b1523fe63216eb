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
         message.ReasoningState != transcript::ReasoningStateEmpty &&
         message.ReasoningState != transcript::ReasoningStateComplete;
}

bool CallsTools(const transcript::Message& message) {
  return !message.ToolCalls.empty() || !message.ServerSearch.empty();
}

ContentBlock ThinkingContent(std::string thinking, std::string signature) {
  ContentBlock block;
  block.type = "thinking";
  block.thinking = std::move(thinking);
  block.signature = std::move(signature);
  return block;
}

}  // namespace

bool Client::ThinkingGate() const {
  if (settings_.thinking == "adaptive") return true;
  return settings_.thinking == "enabled" &&
         (settings_.nativeAnthropic || settings_.effort != "disabled");
}

bool Client::RequiresToolCallReasoning() const {
  return settings_.deepseek && settings_.thinking != "disabled" && settings_.effort != "disabled";
}

bool Client::RequiresReceivedReasoning(const transcript::Message& message) const {
  if (!ThinkingGate()) return false;
  if (HoldsReasoning(message) || ReasoningUnfinished(message)) return true;
  return settings_.nativeAnthropic && CallsTools(message);
}

bool Client::RequiresAssistantReasoningReplay(const transcript::Message& message) const {
  if (settings_.deepseek) {
    if (!base::TrimSpace(message.ReasoningContent).empty()) return true;
    return CallsTools(message) && RequiresToolCallReasoning();
  }
  return RequiresReceivedReasoning(message);
}

std::string Client::MissingToolCallReasoningWarningIdentity() const {
  const std::string_view parts[] = {
      "anthropic",
      base::TrimSpace(settings_.name),
      base::TrimSpace(settings_.requestURL),
      base::TrimSpace(settings_.model),
      settings_.deepseek ? "deepseek-anthropic" : "anthropic",
      base::TrimSpace(settings_.thinking),
      base::TrimSpace(settings_.effort),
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
          .RequireSignature = settings_.nativeAnthropic && !settings_.deepseek,
          .EmptyFallback = {}};
}

std::optional<transcript::Message> Client::ConvertReasoningReplay(
    const transcript::Message& message) const {
  if (!settings_.nativeAnthropic || settings_.deepseek) return std::nullopt;
  if (settings_.thinking != "adaptive" && settings_.thinking != "enabled") return std::nullopt;
  if (message.Role != transcript::RoleAssistant || CallsTools(message) ||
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
  converted.ReasoningID.clear();
  converted.ReasoningStatus.clear();
  converted.ReasoningState.clear();
  converted.ThinkingBlocks.clear();
  return converted;
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  if (auto limits = LookupOfficialOpenCodeGo(kKind, settings_.baseURL, settings_.model)) {
    return {.WindowMode = ContextWindowMode::Shared,
            .AutoOutputTokens = limits->MaxOutput,
            .MaxOutputTokens = limits->MaxOutput,
            .LimitMode = OutputLimitMode::Required};
  }
  if (settings_.deepseek) {
    return {.WindowMode = ContextWindowMode::Shared,
            .AutoOutputTokens = 384000,
            .MaxOutputTokens = 384000,
            .LimitMode = OutputLimitMode::Required};
  }
  return {.WindowMode = ContextWindowMode::Unknown,
          .AutoOutputTokens = 0,
          .MaxOutputTokens = 0,
          .LimitMode = OutputLimitMode::Required};
}

std::vector<ContentBlock> ReplayReasoningBlocks(const Client& client,
                                                const transcript::Message& message) {
  const Settings& settings = client.settings();
  std::vector<ContentBlock> blocks;
  if (!settings.deepseek && client.ThinkingGate() && !message.ThinkingBlocks.empty()) {
    for (const transcript::ThinkingBlock& stored : message.ThinkingBlocks) {
      ContentBlock block;
      block.type = stored.Type;
      block.thinking = stored.Thinking;
      block.signature = stored.Signature;
      block.data = stored.Data;
      blocks.push_back(std::move(block));
    }
    return blocks;
  }
  if (settings.deepseek) {
    if (!message.ReasoningContent.empty()) {
      blocks.push_back(ThinkingContent(message.ReasoningContent, {}));
    }
    return blocks;
  }
  if (!client.ThinkingGate()) return blocks;
  if (!message.ReasoningSignature.empty()) {
    blocks.push_back(ThinkingContent(message.ReasoningContent, message.ReasoningSignature));
  } else if (!settings.nativeAnthropic && !message.ReasoningContent.empty()) {
    blocks.push_back(ThinkingContent(message.ReasoningContent, {}));
  }
  return blocks;
}

}  // namespace quillmar::provider::anthropic
