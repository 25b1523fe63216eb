// Serial task lists: which lists are valid, how any list is repaired into
// serial form, how the current item is completed and the next one started,
// how a complete_step reference resolves to one item, and how an item is
// recognised across versions of a list. Used by the todo and step tools,
// the agent turn loop and receipt recording.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "evidence/records.h"

namespace quillmar::evidence {

using TodoList = std::vector<TodoItem>;

[[nodiscard]] base::Result<void> ValidateSerialTodos(const TodoList& list);
[[nodiscard]] base::Result<std::string> ValidateSerialSegment(const TodoList& list, size_t head,
                                                              size_t end);
TodoList NormalizeSerialTodos(const TodoList& list);
bool SerialSegmentCompleted(const TodoList& list, size_t head, size_t end);
// Where the item at position stands as a phase: whether it heads sub-steps,
// and the first of them not completed (nullopt when all are, or when it heads
// none).
struct PhaseProgress {
  bool IsPhase = false;
  std::optional<int64_t> FirstUnfinished;

  bool operator==(const PhaseProgress&) const = default;
};
PhaseProgress FirstUnfinishedSubStep(const TodoList& list, int64_t position);
bool AdvanceSerialTodo(TodoList& list, int64_t position);

std::optional<TodoStepMatch> MatchStepId(std::string_view reference, const TodoList& list);
TodoStepMatch MatchTodoStep(std::string_view reference, const TodoList& list);
TodoStepMatch LatestTodoStep(std::string_view reference, const std::vector<Receipt>& receipts);

std::optional<int64_t> ParseStepIndex(std::string_view text);
std::string NormalizeStepText(std::string_view text);
bool SameStepText(std::string_view a, std::string_view b);
bool StepTextContains(std::string_view a, std::string_view b);
bool TextOverlaps(std::string_view a, std::string_view b);

bool SameTodoIdentity(const TodoItem& a, const TodoItem& b);
bool SameTodoMatch(const TodoItem& item, const TodoStepMatch& match);
bool TodoContentRelates(const TodoItem& item, const TodoStepMatch& match);
std::optional<TodoStepMatch> MatchTodoIdentity(const TodoItem& item, const TodoList& list);
bool PreservesCompletedTodoPositions(const TodoList& previous, const TodoList& next);
std::vector<TodoStepMatch> IncompleteTodos(const TodoList& list);

std::string CompleteStepIdentity(const ArgMap& args);
bool CompleteStepHasProof(const ArgMap& args);

}  // namespace quillmar::evidence
