#include "provider/reasoning_replay.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "provider/capabilities.h"

namespace quillmar::provider {
namespace {

// The per-message interfaces a provider may implement besides its
// Capabilities value.
template <class Interface>
const Interface* Probe(const Provider* provider) {
  return dynamic_cast<const Interface*>(provider);
}

bool IsAssistant(const transcript::Message& m) { return m.Role == transcript::kRoleAssistant; }

bool IsUnfinished(const transcript::Message& m) {
  return m.ReasoningStatus == "incomplete" || m.ReasoningStatus == "in_progress";
}

bool HasAcceptableState(const transcript::Message& m) {
  return m.ReasoningState.empty() || m.ReasoningState == transcript::kReasoningStateComplete ||
         m.ReasoningState == transcript::kReasoningStateEmpty;
}

bool IsBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

bool BlockQualifies(const transcript::ThinkingBlock& block, bool require_signature) {
  if (block.Type == "redacted_thinking") return !block.Data.empty();
  if (block.Type != "thinking") return false;
  if (!IsBlank(block.Signature)) return true;
  return !require_signature && !IsBlank(block.Thinking);
}

bool HasAnyReasoning(const transcript::Message& m) {
  return !m.ReasoningContent.empty() || !m.ReasoningSignature.empty() || !m.ReasoningId.empty() ||
         !m.ReasoningStatus.empty() || !m.ReasoningState.empty() || !m.ThinkingBlocks.empty() ||
         !m.ResponsesItems.empty();
}

size_t Clamp(const std::vector<transcript::Message>& messages, int64_t n) {
  if (n <= 0) return 0;
  return std::min(static_cast<size_t>(n), messages.size());
}

// The list a step continues from: its own result when it changed anything.
const std::vector<transcript::Message>& Current(
    const std::optional<std::vector<transcript::Message>>& changed,
    const std::vector<transcript::Message>& input) {
  return changed ? *changed : input;
}

transcript::MessageList ToList(std::optional<std::vector<transcript::Message>> changed,
                               const std::vector<transcript::Message>& input) {
  if (!changed) return transcript::MessageList::Unchanged(input);
  return transcript::MessageList::Changed(std::move(*changed));
}

std::optional<std::vector<transcript::Message>> CompatibleReplay(
    const Provider* provider, const std::vector<transcript::Message>& messages, size_t n) {
  std::optional<std::vector<transcript::Message>> out;
  for (size_t i = 0; i < n; ++i) {
    std::optional<transcript::Message> converted = CompatibleReplayMessage(provider, messages[i]);
    if (!converted) continue;
    if (!out) out = messages;
    (*out)[i] = std::move(*converted);
  }
  return out;
}

bool NeedsStripping(const Provider* provider, const transcript::Message& m, bool strict) {
  if (!IsAssistant(m) || !RequiresAssistantReasoningReplay(provider, m)) return false;
  if (HasReplayableReasoning(provider, m)) return false;
  if (!strict) return true;
  const std::string_view decision = DecideReasoningReplay(provider, true, m);
  return decision != kReplayDirect && decision != kReplayCompatible;
}

std::optional<std::vector<transcript::Message>> ReplaySafe(
    const Provider* provider, const std::vector<transcript::Message>& input, size_t n,
    bool strict) {
  std::optional<std::vector<transcript::Message>> compatible = CompatibleReplay(provider, input, n);
  const std::vector<transcript::Message>& messages = Current(compatible, input);

  std::vector<bool> strip(n, false);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    strip[i] = NeedsStripping(provider, messages[i], strict);
    any = any || strip[i];
  }
  if (!any) return compatible;

  std::vector<transcript::Message> out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const transcript::Message& m = messages[i];
    if (i >= n || !strip[i]) {
      out.push_back(m);
      continue;
    }
    if (!IsBlank(m.Content)) {
      transcript::Message plain = m;
      plain.ReasoningContent.clear();
      plain.ReasoningId.clear();
      plain.ReasoningStatus.clear();
      plain.ReasoningSignature.clear();
      plain.ReasoningState.clear();
      plain.ThinkingBlocks.clear();
      plain.ToolCalls.clear();
      plain.ResponsesItems.clear();
      plain.ServerSearch.clear();
      out.push_back(std::move(plain));
    }
    // Results of calls that are no longer sent would answer nothing.
    if (!m.ToolCalls.empty()) {
      while (i + 1 < messages.size() && messages[i + 1].Role == transcript::kRoleTool &&
             !messages[i + 1].LocalOnly) {
        ++i;
      }
    }
  }
  return out;
}

std::optional<std::vector<transcript::Message>> ReasoningStripped(
    const Provider* provider, const std::vector<transcript::Message>& input, size_t n) {
  std::optional<std::vector<transcript::Message>> stripped;
  for (size_t i = 0; i < n; ++i) {
    if (!IsAssistant(input[i]) || !HasAnyReasoning(input[i])) continue;
    if (!stripped) stripped = input;
    transcript::Message& m = (*stripped)[i];
    m.ReasoningContent.clear();
    m.ReasoningId.clear();
    m.ReasoningStatus.clear();
    m.ReasoningSignature.clear();
    m.ThinkingBlocks.clear();
    m.ResponsesItems.clear();
    m.ReasoningState = transcript::kReasoningStateIncomplete;
  }
  std::optional<std::vector<transcript::Message>> safe =
      ReplaySafe(provider, Current(stripped, input), n, /*strict=*/false);
  if (safe) return safe;
  return stripped;
}

// Reads a Responses item as a JSON object; nullopt when it is none.
std::optional<nlohmann::json> DecodeItem(std::string_view item) {
  base::Result<nlohmann::json> parsed = base::ParseJson(item);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The string member key of an item: "" when absent or null; nullopt when it
// holds another type, which makes the item undecodable as a record.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ReasoningReplayCapabilities ReplayCapabilities(const Provider* provider) {
  if (provider == nullptr) return {};
  return provider->Capabilities().ReasoningReplay;
}

bool RequiresAssistantReasoningReplay(const Provider* provider,
                                      const transcript::Message& message) {
  if (provider == nullptr) return false;
  if (const auto* policy = Probe<AssistantReasoningReplayPolicy>(provider)) {
    return policy->RequiresAssistantReasoningReplay(message);
  }
  return RequiresReasoningRoundTrip(provider) ||
         (!message.ToolCalls.empty() && RequiresToolCallReasoning(provider));
}

bool AllowsEmptyReasoningFallback(const Provider* provider) {
  return provider != nullptr && provider->Capabilities().AllowsEmptyReasoningFallback;
}

std::optional<transcript::Message> CompatibleReplayMessage(const Provider* provider,
                                                           const transcript::Message& message) {
  if (!IsAssistant(message) || IsUnfinished(message) || !HasAcceptableState(message)) {
    return std::nullopt;
  }
  const auto* converter = Probe<ReasoningReplayConverter>(provider);
  if (converter == nullptr) return std::nullopt;
  return converter->ConvertReasoningReplay(message);
}

bool HasReplayableReasoning(const Provider* provider, const transcript::Message& message) {
  if (IsUnfinished(message) || !HasAcceptableState(message)) return false;
  const ReasoningReplayCapabilities caps = ReplayCapabilities(provider);
  if (caps.RequireSignature || caps.Format == kReplayFormatAnthropicThinking) {
    if (!message.ThinkingBlocks.empty()) {
      return std::all_of(message.ThinkingBlocks.begin(), message.ThinkingBlocks.end(),
                         [&](const transcript::ThinkingBlock& block) {
                           return BlockQualifies(block, caps.RequireSignature);
                         });
    }
    if (caps.RequireSignature || !message.ReasoningSignature.empty()) {
      return !IsBlank(message.ReasoningSignature);
    }
  }
  if (caps.Format == kReplayFormatResponsesItems &&
      std::any_of(
          message.ResponsesItems.begin(), message.ResponsesItems.end(),
          [](const transcript::RawJson& item) { return IsReplayableResponsesReasoning(item); })) {
    return true;
  }
  return !IsBlank(message.ReasoningContent);
}

std::string_view DecideReasoningReplay(const Provider* provider, bool complete,
                                       const transcript::Message& message) {
  if (!RequiresAssistantReasoningReplay(provider, message)) return kReplayDirect;
  if (!complete) return kReplayReject;
  if (IsUnfinished(message) || !HasAcceptableState(message)) return kReplayReject;
  if (HasReplayableReasoning(provider, message)) return kReplayDirect;
  if (CompatibleReplayMessage(provider, message) || AllowsEmptyReasoningFallback(provider)) {
    return kReplayCompatible;
  }
  return kReplayRecover;
}

bool CanReplayAssistantMessage(const Provider* provider, const transcript::Message& message) {
  const std::string_view decision = DecideReasoningReplay(provider, true, message);
  return decision == kReplayDirect || decision == kReplayCompatible;
}

transcript::MessageList ProjectCompatibleReplay(const Provider* provider,
                                                const std::vector<transcript::Message>& messages,
                                                int64_t n) {
  return ToList(CompatibleReplay(provider, messages, Clamp(messages, n)), messages);
}

transcript::MessageList ProjectReplaySafeMessages(
    const Provider* provider, const std::vector<transcript::Message>& messages) {
  return ToList(ReplaySafe(provider, messages, messages.size(), /*strict=*/true), messages);
}

transcript::MessageList ProjectReasoningStrippedMessages(
    const Provider* provider, const std::vector<transcript::Message>& messages) {
  return ToList(ReasoningStripped(provider, messages, messages.size()), messages);
}

transcript::MessageList ProjectReasoningStrippedMessagesPrefix(
    const Provider* provider, const std::vector<transcript::Message>& messages, int64_t n) {
  if (n < 0 || static_cast<uint64_t>(n) > messages.size())
    return transcript::MessageList::Unchanged(messages);
  return ToList(ReasoningStripped(provider, messages, static_cast<size_t>(n)), messages);
}

bool IsReplayableResponsesReasoning(std::string_view item) {
  const std::optional<nlohmann::json> object = DecodeItem(item);
  if (!object) return false;
  const std::optional<std::string> type = StringMember(*object, "type");
  const std::optional<std::string> status = StringMember(*object, "status");
  const std::optional<std::string> encrypted = StringMember(*object, "encrypted_content");
  if (!type || !status || !encrypted) return false;
  if (*type != "reasoning" || *status == "in_progress" || *status == "incomplete") return false;
  if (!encrypted->empty()) return true;
  auto present = [&](const char* key) {
    auto it = object->find(key);
    return it != object->end() && !it->is_null();
  };
  return present("content") || present("summary");
}

std::vector<transcript::RawJson> UpsertResponsesItem(std::vector<transcript::RawJson> items,
                                                     const transcript::RawJson& item) {
  auto id_of = [](std::string_view text) -> std::string {
    const std::optional<nlohmann::json> object = DecodeItem(text);
    if (!object) return {};
    return StringMember(*object, "id").value_or("");
  };
  const std::string id = id_of(item);
  if (!id.empty()) {
    for (transcript::RawJson& existing : items) {
      if (id_of(existing) == id) {
        existing = item;
        return items;
      }
    }
  }
  items.push_back(item);
  return items;
}

std::vector<transcript::RawJson> WithoutResponsesReasoning(
    const std::vector<transcript::RawJson>& items) {
  std::vector<transcript::RawJson> out;
  out.reserve(items.size());
  for (const transcript::RawJson& item : items) {
    const std::optional<nlohmann::json> object = DecodeItem(item);
    if (object) {
      const std::optional<std::string> type = StringMember(*object, "type");
      if (type && *type == "reasoning") continue;
    }
    out.push_back(item);
  }
  return out;
}

}  // namespace quillmar::provider
