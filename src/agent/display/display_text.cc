#include "agent/display/display_text.h"

#include <vector>

#include "base/text.h"

namespace quillmar::agent::display {
namespace {

constexpr std::string_view kGoalComplete = "[goal:complete]";
constexpr std::string_view kGoalContinue = "[goal:continue]";
constexpr std::string_view kGoalBlockedPrefix = "[goal:blocked:";
constexpr std::string_view kEvidenceOpen = "<autoresearch-evidence>";
constexpr std::string_view kEvidenceClose = "</autoresearch-evidence>";
// U+26A0 with the emoji presentation selector U+FE0F.
constexpr std::string_view kWarningSign = "\u26a0\ufe0f";

}  // namespace

std::string StripGoalMarkers(std::string_view text) {
  const std::string_view whole = base::TrimSpace(text);
  std::string out;
  out.reserve(whole.size());
  bool first = true;
  auto append = [&](std::string_view line) {
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  };
  size_t start = 0;
  while (start <= whole.size()) {
    size_t end = whole.find('\n', start);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view line = whole.substr(start, end - start);
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed == kGoalComplete || trimmed == kGoalContinue) {
      // dropped
    } else if (trimmed.size() >= kGoalBlockedPrefix.size() + 1 &&
               trimmed.starts_with(kGoalBlockedPrefix) && trimmed.ends_with(']')) {
      const std::string_view reason =
          trimmed.substr(kGoalBlockedPrefix.size(), trimmed.size() - kGoalBlockedPrefix.size() - 1);
      if (!reason.empty()) {
        std::string warning(kWarningSign);
        warning += " Blocked: ";
        warning += reason;
        append(warning);
      }
    } else {
      append(line);
    }
    if (end == whole.size()) break;
    start = end + 1;
  }
  return std::string(base::TrimSpace(out));
}

std::string StripAutoResearchEvidenceBlocks(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  while (true) {
    const size_t open = text.find(kEvidenceOpen);
    if (open == std::string_view::npos) {
      kept.append(text);
      break;
    }
    kept.append(text.substr(0, open));
    const size_t close = text.find(kEvidenceClose, open + kEvidenceOpen.size());
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + kEvidenceClose.size());
  }
  return std::string(base::TrimSpace(kept));
}

std::string DisplayAssistantText(std::string_view text) {
  return StripGoalMarkers(StripAutoResearchEvidenceBlocks(text));
}

}  // namespace quillmar::agent::display
