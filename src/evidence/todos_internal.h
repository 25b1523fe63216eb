// The pieces of the serial task-list rules (todos.h), shared by its source
// file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "evidence/todos.h"

namespace quillmar::evidence {

// The status of the phase list[head, end) as a whole ("completed",
// "in_progress", "pending" or "stale" for finished sub-steps under a pending
// phase), or the rule it breaks.
[[nodiscard]] base::Result<std::string> ValidateSerialSegment(const TodoList& list, size_t head,
                                                              size_t end);
// Every item of list[head, end) is completed.
bool SerialSegmentCompleted(const TodoList& list, size_t head, size_t end);
// The item whose step id is the trimmed reference.
std::optional<TodoStepMatch> MatchStepId(std::string_view reference, const TodoList& list);
// A step number such as "3", "+3" or "3."; nullopt for anything else.
std::optional<int64_t> ParseStepIndex(std::string_view text);
// Equal texts once folded (and not empty).
bool SameStepText(std::string_view a, std::string_view b);
// The folded texts contain one another (see StepTextContains).
bool TextOverlaps(std::string_view a, std::string_view b);

}  // namespace quillmar::evidence
