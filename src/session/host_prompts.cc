#include "session/host_prompts.h"

#include <set>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::session {
namespace {

constexpr size_t kMaxDismissedTodoBatches = 160;

std::string_view TrimLeftAscii(std::string_view text) {
  while (!text.empty() && base::IsAsciiSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Skips one leading block opened exactly by "<name>" up to its closing tag;
// false when text does not start with such a complete block.
bool SkipLanguageBlock(std::string_view& text) {
  for (std::string_view name : {"response-language", "reasoning-language"}) {
    const std::string open = "<" + std::string(name) + ">";
    if (!text.starts_with(open)) continue;
    const std::string close = "</" + std::string(name) + ">";
    const size_t end = text.find(close, open.size());
    if (end == std::string_view::npos) return false;
    text = TrimLeftAscii(text.substr(end + close.size()));
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> SteerText(std::string_view text) {
  std::string_view rest = text;
  while (!rest.starts_with(kMidTurnSteerMarker)) {
    if (!SkipLanguageBlock(rest)) return std::nullopt;
  }
  rest.remove_prefix(kMidTurnSteerMarker.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  const std::string trailer = "\n\n" + std::string(kDeliveryRuntimeBlock);
  if (rest.ends_with(trailer)) rest.remove_suffix(trailer.size());
  return std::string(rest);
}

std::string HandoffTask(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  constexpr std::string_view kHeading = "# Quillmar executor handoff";
  constexpr std::string_view kTask = "Original task:\n";
  constexpr std::string_view kPlanner = "\n\nPlanner output:";
  if (!trimmed.starts_with(kHeading)) return std::string(text);
  const size_t at = trimmed.find(kTask);
  if (at == std::string_view::npos) return std::string(text);
  std::string_view task = trimmed.substr(at + kTask.size());
  if (size_t end = task.find(kPlanner); end != std::string_view::npos) task = task.substr(0, end);
  task = base::TrimSpace(task);
  if (task.empty()) return std::string(text);
  return std::string(task);
}

std::vector<std::string> MergeDismissedTodoBatches(
    std::span<const std::vector<std::string>> lists) {
  std::vector<std::string> merged;
  std::set<std::string, std::less<>> seen;
  for (const std::vector<std::string>& list : lists) {
    for (const std::string& id : list) {
      const std::string_view trimmed = base::TrimSpace(id);
      if (trimmed.empty() || seen.contains(trimmed)) continue;
      seen.emplace(trimmed);
      merged.emplace_back(trimmed);
    }
  }
  if (merged.size() > kMaxDismissedTodoBatches) {
    merged.erase(merged.begin(),
                 merged.begin() + static_cast<ptrdiff_t>(merged.size() - kMaxDismissedTodoBatches));
  }
  return merged;
}

bool IsPinnedContextRevision(const transcript::Message& message) {
  return message.Role == transcript::kRoleUser && message.Origin == transcript::kOriginHost &&
         base::TrimSpace(message.Content).starts_with("<pinned_context_revision");
}

}  // namespace quillmar::session
