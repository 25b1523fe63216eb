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
[[nodiscard]] base::Result<std::string> validateSerialSegment(const TodoList& list, size_t head,
                                                              size_t end);
TodoList NormalizeSerialTodos(const TodoList& list);
bool serialSegmentCompleted(const TodoList& list, size_t head, size_t end);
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

std::optional<TodoStepMatch> MatchStepID(std::string_view reference, const TodoList& list);
TodoStepMatch matchTodoStep(std::string_view reference, const TodoList& list);
TodoStepMatch latestTodoStep(std::string_view reference, const std::vector<Receipt>& receipts);

std::optional<int64_t> parseStepIndex(std::string_view text);
std::string normalizeStepText(std::string_view text);
bool sameStepText(std::string_view a, std::string_view b);
bool stepTextContains(std::string_view a, std::string_view b);
bool textOverlaps(std::string_view a, std::string_view b);

bool sameTodoIdentity(const TodoItem& a, const TodoItem& b);
bool sameTodoMatch(const TodoItem& item, const TodoStepMatch& match);
bool todoContentRelates(const TodoItem& item, const TodoStepMatch& match);
std::optional<TodoStepMatch> MatchTodoIdentity(const TodoItem& item, const TodoList& list);
bool PreservesCompletedTodoPositions(const TodoList& previous, const TodoList& next);
std::vector<TodoStepMatch> IncompleteTodos(const TodoList& list);

std::string completeStepIdentity(const ArgMap& args);
bool completeStepHasProof(const ArgMap& args);

}  // namespace quillmar::evidence
