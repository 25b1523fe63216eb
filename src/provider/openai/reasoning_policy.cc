#include "provider/openai/reasoning_policy.h"

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::provider::openai::detail {

bool RequiresToolCallReasoning(const Settings& s) {
  if (s.ThinkingType == "disabled") return false;
  return s.Deepseek || (s.ThinkingType == "enabled" && !s.Zhipu && !s.KimiK3);
}

bool GlmThinkingEnabled(const Settings& s) {
  if (!s.Zhipu) return false;
  const std::string& value = s.ThinkingType.empty() ? s.Effort : s.ThinkingType;
  return value != "disabled";
}

bool AllowsEmptyReasoningFallback(const Settings& s) {
  return RequiresToolCallReasoning(s) || GlmThinkingEnabled(s);
}

bool RequiresReasoningRoundTrip(const Settings& s) { return s.KimiK3 || GlmThinkingEnabled(s); }

namespace {

bool ExpectsDeepSeekToolCallReasoning(std::string_view model, std::string_view thinking_type) {
  if (base::EqualFoldAscii(base::TrimSpace(thinking_type), "enabled")) return true;
  std::string id = base::ToLower(base::TrimSpace(model));
  for (std::string_view known : {"deepseek-v4-flash", "deepseek-v4-pro", "deepseek-v3.2",
                                 "deepseek-reasoner", "deepseek-r1"}) {
    if (id.find(known) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool WarnOnMissingToolCallReasoning(const Settings& s) {
  return RequiresToolCallReasoning(s) && ExpectsDeepSeekToolCallReasoning(s.Model, s.ThinkingType);
}

std::string MissingToolCallReasoningWarningIdentity(const Settings& s) {
  std::string_view parts[] = {
      "openai",       s.Name,  s.BaseUrl, s.Model, s.Deepseek ? "deepseek" : "openai",
      s.ThinkingType, s.Effort};
  std::string out;
  for (size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0) out += '\0';
    out += base::TrimSpace(parts[i]);
  }
  return out;
}

provider::ReasoningReplayCapabilities ReplayCapabilities(const Settings& s) {
  provider::ReasoningReplayCapabilities caps;
  caps.Format = "chat-completions";
  if (AllowsEmptyReasoningFallback(s)) caps.EmptyFallback = "empty-field";
  return caps;
}

bool RequiresAssistantReasoningReplay(const Settings& s, const transcript::Message& message) {
  bool has_text = !base::TrimSpace(message.ReasoningContent).empty();
  bool has_calls = !message.ToolCalls.empty();
  if (s.KimiK3) return true;
  if (s.Zhipu) return has_text;
  if (s.Deepseek) return has_text || (has_calls && RequiresToolCallReasoning(s));
  if (s.ThinkingType == "enabled") return has_calls || has_text;
  return false;
}

}  // namespace quillmar::provider::openai::detail
