#include "session/user_message.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/parallel_for.h"
#include "base/text.h"
#include "base/utf8.h"
#include "session/host_prompts.h"

namespace quillmar::session {
namespace {

using transcript::kOriginHost;
using transcript::kOriginUser;
using transcript::kRoleUser;

constexpr std::array<std::string_view, 10> kTransientBlockNames = {
    "response-language", "reasoning-language", "memory-update",
    "background-jobs",   "active-goal",        "autoresearch-runtime",
    "hook-context",      "capability-route",   "interrupted-turn-recovery",
    "execution-policy",
};

constexpr std::array<std::string_view, 26> kSyntheticPrefixes = {
    "<reasoning-language>",
    "Plan approved — plan mode is off",
    "Host final-answer readiness check failed",
    "This turn ended with work still outstanding:",
    "The current task list still has an in-progress item.",
    "You are already in the executor phase",
    "The previous assistant response was interrupted while a tool call",
    "The previous assistant response was interrupted during streaming",
    "The previous assistant response was interrupted before visible",
    "The previous assistant response finished without any visible answer",
    "<compaction-summary>",
    "Summary of the later conversation (compacted from here on):",
    "Summary of earlier conversation (compacted up to here):",
    "Continue pursuing the active goal",
    "The agent signaled goal completion and all tasks are marked done.",
    "Goal signaled complete but issues remain:",
    "No tool calls in recent turns.",
    "A tool failed. Use read-only diagnosis as needed",
    "The tool timed out or hit a transient execution limit.",
    "The host could not confirm this turn is complete:",
    "This task has reached its ",
    "Your tool-call round limit (",
    "The following tools are unavailable in the current workflow phase:",
    "Auto recovery has reached its limit for this turn.",
    "Host progress check:",
    "Host progress redirect:",
};

constexpr std::string_view kEnvelopeOpen = "<memory-compiler-execution>";
constexpr std::string_view kEnvelopeClose = "</memory-compiler-execution>";
constexpr int kMaxEnvelopePasses = 24;
constexpr size_t kPreviewLimit = 80;
constexpr size_t kPreviewKept = 77;
// Below this many messages a thread of its own costs more than it saves.
constexpr size_t kMigrationCheckShare = 512;

// White space of the block and trailer patterns: space, tab, CR, LF, FF.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view TrimLeftPattern(std::string_view text) {
  while (!text.empty() && IsPatternSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRightUnicode(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string_view TrimLeftUnicode(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

// The length of an opening tag "<name>" or "<name attrs>" at the start of
// text for one of names, or 0.
template <size_t N>
size_t OpeningTagLength(std::string_view text, const std::array<std::string_view, N>& names) {
  if (!text.starts_with('<')) return 0;
  for (std::string_view name : names) {
    if (text.substr(1, name.size()) != name) continue;
    size_t at = 1 + name.size();
    if (at < text.size() && text[at] == '>') return at + 1;
    if (at < text.size() && IsPatternSpace(text[at])) {
      const size_t close = text.find('>', at);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return 0;
}

// Removes one leading transient block; false when there is none.
bool RemoveLeadingBlock(std::string& text) {
  const std::string_view body = TrimLeftPattern(text);
  const size_t open = OpeningTagLength(body, kTransientBlockNames);
  if (open == 0) return false;
  // The shortest run up to any block's closing tag.
  for (size_t at = body.find("</", open); at != std::string_view::npos;
       at = body.find("</", at + 1)) {
    for (std::string_view name : kTransientBlockNames) {
      const std::string_view rest = body.substr(at + 2);
      if (rest.starts_with(name) && rest.substr(name.size()).starts_with('>')) {
        const std::string_view after = TrimLeftPattern(rest.substr(name.size() + 1));
        text = std::string(after);
        return true;
      }
    }
  }
  return false;
}

std::string MemoryCompilerSourceEvent(std::string_view payload) {
  base::Result<nlohmann::json> parsed = base::ParseJson(base::TrimSpace(payload));
  if (!parsed || !parsed->is_object()) return {};
  auto text_of = [](const nlohmann::json& object, const char* key) -> std::string {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(base::TrimSpace(it->get<std::string>()));
  };
  if (auto ir = parsed->find("planner_ir"); ir != parsed->end()) {
    std::string inner = text_of(*ir, "source_event");
    if (!inner.empty()) return inner;
  }
  return text_of(*parsed, "source_event");
}

std::string UnwrapMemoryCompilerExecution(std::string text) {
  for (int pass = 0; pass < kMaxEnvelopePasses; ++pass) {
    if (text.find(kEnvelopeOpen) == std::string::npos) return text;
    std::string out;
    size_t from = 0;
    bool changed = false;
    while (true) {
      const size_t open = text.find(kEnvelopeOpen, from);
      if (open == std::string::npos) break;
      const size_t close = text.find(kEnvelopeClose, open + kEnvelopeOpen.size());
      if (close == std::string::npos) break;
      out.append(text, from, open - from);
      out += MemoryCompilerSourceEvent(std::string_view(text).substr(
          open + kEnvelopeOpen.size(), close - open - kEnvelopeOpen.size()));
      from = close + kEnvelopeClose.size();
      changed = true;
    }
    if (!changed) break;
    out.append(text, from);
    text = std::move(out);
  }
  if (const size_t open = text.find(kEnvelopeOpen); open != std::string::npos) {
    return std::string(TrimRightUnicode(std::string_view(text).substr(0, open)));
  }
  return text;
}

std::string StripTrailingDeliveryRuntime(std::string_view text) {
  const std::string_view trimmed = TrimRightUnicode(text);
  if (!trimmed.ends_with(kDeliveryRuntimeBlock)) return std::string(text);
  return std::string(
      TrimRightUnicode(trimmed.substr(0, trimmed.size() - kDeliveryRuntimeBlock.size())));
}

std::string StripTrailingExecutionPolicy(std::string_view text) {
  constexpr std::string_view kClose = "</execution-policy>";
  constexpr std::array<std::string_view, 1> kName = {"execution-policy"};
  const std::string_view trimmed = TrimRightUnicode(text);
  if (!trimmed.ends_with(kClose)) return std::string(text);
  const size_t close_at = trimmed.size() - kClose.size();
  for (size_t at = text.find("<execution-policy"); at != std::string_view::npos && at < close_at;
       at = text.find("<execution-policy", at + 1)) {
    const size_t open = OpeningTagLength(text.substr(at), kName);
    if (open == 0 || at + open > close_at) continue;
    size_t start = at;
    while (start > 0 && text[start - 1] == '\n') --start;
    return std::string(text.substr(0, start));
  }
  return std::string(text);
}

std::string StripTrailingMemoryRecall(std::string_view text) {
  if (!TrimRightUnicode(text).ends_with("</memory-recall>")) return std::string(text);
  const size_t open = text.rfind("<memory-recall>");
  if (open == std::string_view::npos) return std::string(text);
  return std::string(TrimRightUnicode(text.substr(0, open)));
}

std::string ClipPreview(std::string text) {
  size_t count = 0;
  size_t kept_end = 0;
  for (size_t at = 0; at < text.size();) {
    at += std::max<size_t>(1, base::DecodeRune(std::string_view(text).substr(at)).Size);
    ++count;
    if (count == kPreviewKept) kept_end = at;
    if (count > kPreviewLimit) return text.substr(0, kept_end) + "\u2026";
  }
  return text;
}

}  // namespace

std::string StripTransientUserBlocks(std::string_view text) {
  std::string out = UnwrapMemoryCompilerExecution(std::string(text));
  while (RemoveLeadingBlock(out)) {
  }
  out = StripTrailingDeliveryRuntime(out);
  out = StripTrailingExecutionPolicy(out);
  out = StripTrailingMemoryRecall(out);
  return std::string(TrimLeftUnicode(out));
}

std::string UserPreviewText(std::string_view text) {
  return std::string(
      base::TrimSpace(StripTransientUserBlocks(HandoffTask(StripTransientUserBlocks(text)))));
}

std::string UserMessageText(const Message& message) {
  const std::string_view raw = base::TrimSpace(message.RawContent);
  if (!raw.empty()) return std::string(raw);
  return UserPreviewText(message.Content);
}

bool IsHostRecoveryGuidance(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  constexpr std::string_view kArrow = "\u21aa ";
  if (trimmed.starts_with(kArrow)) trimmed = base::TrimSpace(trimmed.substr(kArrow.size()));
  return trimmed.starts_with("A tool failed. Use read-only diagnosis as needed") ||
         trimmed.starts_with("The tool timed out or hit a transient execution limit.");
}

std::optional<std::string> ReplaySteerText(std::string_view text) {
  std::optional<std::string> steer = SteerText(text);
  if (!steer) return std::nullopt;
  if (IsHostRecoveryGuidance(*steer)) return std::string();
  return steer;
}

bool IsSyntheticUserText(std::string_view text) {
  const std::string stripped = StripTransientUserBlocks(text);
  const std::string_view visible = base::TrimSpace(stripped);
  if (IsHostRecoveryGuidance(visible)) return true;
  std::optional<std::string> steer = SteerText(text);
  std::string_view steer_text;
  if (steer) {
    steer_text = base::TrimSpace(*steer);
    if (IsHostRecoveryGuidance(steer_text)) return true;
  }
  for (std::string_view prefix : kSyntheticPrefixes) {
    if (visible.starts_with(prefix)) return true;
    if (steer && steer_text.starts_with(prefix)) return true;
  }
  return false;
}

bool IsHostGeneratedUserMessage(const Message& message) {
  if (message.Role != kRoleUser) return false;
  if (message.Origin == kOriginHost) return true;
  if (message.Origin == kOriginUser) return false;
  return IsSyntheticUserText(message.Content);
}

bool IsUserAuthoredTurnMessage(const Message& message) {
  if (message.Role != kRoleUser || IsHostGeneratedUserMessage(message)) return false;
  if (base::TrimSpace(StripTransientUserBlocks(UserMessageText(message))).empty()) return false;
  return !SteerText(message.Content).has_value();
}

bool HasLegacyProviderWrapper(std::string_view text) {
  if (text.find(kEnvelopeOpen) != std::string_view::npos) return true;
  if (std::string probe(text); RemoveLeadingBlock(probe)) return true;
  if (StripTrailingDeliveryRuntime(text) != text) return true;
  const std::string stripped = StripTransientUserBlocks(text);
  return HandoffTask(stripped) != stripped;
}

std::optional<std::vector<Message>> MigrateLegacyProviderContent(
    std::span<const Message> messages) {
  // Which messages need it is found on several threads for a long list
  // (looking for the old wrappers costs a few copies of each text).
  std::vector<uint8_t> wrapped(messages.size(), 0);
  base::ParallelFor(messages.size(), kMigrationCheckShare, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Message& message = messages[i];
      wrapped[i] = message.Role == kRoleUser && message.ProviderContent.empty() &&
                   message.RawContent.empty() && HasLegacyProviderWrapper(message.Content);
    }
  });
  std::optional<std::vector<Message>> out;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.Role != kRoleUser) continue;
    const bool provider = !message.ProviderContent.empty();
    if (!provider && wrapped[i] == 0) continue;
    if (!out) out.emplace(messages.begin(), messages.end());
    Message& changed = (*out)[i];
    if (provider) {
      if (changed.RawContent.empty()) changed.RawContent = message.Content;
      changed.Content = message.ProviderContent;
      changed.ProviderContent.clear();
    } else {
      changed.RawContent = UserPreviewText(message.Content);
    }
  }
  return out;
}

std::string PreviewProse(std::string_view text) {
  auto trim_blanks = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  };
  std::string_view rest = trim_blanks(text);
  while (rest.starts_with('@')) {
    const size_t cut = rest.find_first_of(" \t\r\n");
    if (cut == std::string_view::npos) return std::string(text);
    rest = trim_blanks(rest.substr(cut));
    if (base::TrimSpace(rest).empty()) return std::string(text);
  }
  if (rest.empty()) return std::string(text);
  return std::string(rest);
}

SessionPreview SessionPreviewFromMessages(std::span<const Message> messages) {
  return SessionPreviewFromPrefix({}, messages);
}

SessionPreview SessionPreviewFromPrefix(const PreviewPrefix& prefix,
                                        std::span<const Message> messages,
                                        PreviewPrefix* extended) {
  const size_t from =
      std::min(static_cast<size_t>(std::max<int64_t>(prefix.Count, 0)), messages.size());
  SessionPreview out = from > 0 ? prefix.Preview : SessionPreview{};
  // A clipped preview of some prose is never empty.
  bool found = !out.Preview.empty();
  for (const Message& message : messages.subspan(from)) {
    if (!IsUserAuthoredTurnMessage(message)) continue;
    ++out.Turns;
    if (found) continue;
    std::string prose = PreviewProse(UserMessageText(message));
    if (prose.empty()) continue;
    out.Preview = ClipPreview(std::move(prose));
    found = true;
  }
  if (extended != nullptr) *extended = PreviewPrefix{static_cast<int64_t>(messages.size()), out};
  return out;
}

}  // namespace quillmar::session
