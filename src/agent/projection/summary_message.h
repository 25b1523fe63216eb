// The compaction summary as the model sees it: a host-written user message
// holding one <compaction-summary> block in place of the conversation it
// folds. Many parts of the system (alternation repair, rollback, quality
// reports, projection coalescing) must tell these messages apart.
#pragma once

#include <string>
#include <string_view>

#include "transcript/message.h"

namespace quillmar::agent::projection {

inline constexpr std::string_view kCompactionSummaryOpen = "<compaction-summary>";
inline constexpr std::string_view kCompactionSummaryClose = "</compaction-summary>";

// The user message from the host that carries summary.
transcript::Message CompactionSummaryMessage(std::string_view summary);

// A user message whose content, after leading newlines and spaces, begins
// with "<compaction-summary>"; the origin is not checked.
bool IsCompactionSummary(const transcript::Message& message);

}  // namespace quillmar::agent::projection
