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

// Accepts a serial list: valid statuses, at most one item in progress, no
// sub-step without a phase above it, phases and sub-steps finished in
// order, and an item in progress whenever work is pending. The error says
// which item breaks the rule and how to fix it.
[[nodiscard]] base::Result<void> ValidateSerialTodos(const TodoList& list);
// The list made serial: finished phases stay, the first unfinished one (or
// its first unfinished sub-step) is in progress, everything after pending.
TodoList NormalizeSerialTodos(const TodoList& list);

// Where the item at position stands as a phase: whether it heads sub-steps,
// and the first of them not completed (nullopt when all are, or when it heads
// none).
struct PhaseProgress {
  bool IsPhase = false;
  std::optional<int64_t> FirstUnfinished;

  bool operator==(const PhaseProgress&) const = default;
};
// The phase facts of the item at position (zero-based); none out of range.
PhaseProgress FirstUnfinishedSubStep(const TodoList& list, int64_t position);
// Completes the in-progress item at position and starts the next one (the
// next sub-step, else the phase above, else the first pending item). False
// when the item is not in progress or still has unfinished sub-steps.
bool AdvanceSerialTodo(TodoList& list, int64_t position);

// The item a complete_step reference names: by step id, by one-based index,
// by equal text, else by the one item whose text contains it or is
// contained in it. An empty match when none or several fit.
TodoStepMatch MatchTodoStep(std::string_view reference, const TodoList& list);
// The reference matched against the list of the latest successful
// todo_write receipt.
TodoStepMatch LatestTodoStep(std::string_view reference, const std::vector<Receipt>& receipts);
// Step text folded for comparison: full-width forms to ASCII, white space
// removed, lower case.
std::string NormalizeStepText(std::string_view text);
// One text contains the other, the shorter having at least six characters.
bool StepTextContains(std::string_view a, std::string_view b);
// The same item in two versions of a list: equal step ids when both have
// one, else equal content or equal active form.
bool SameTodoIdentity(const TodoItem& a, const TodoItem& b);
// The item has the match's content or active form.
bool SameTodoMatch(const TodoItem& item, const TodoStepMatch& match);
// The item's content or active form overlaps the match's.
bool TodoContentRelates(const TodoItem& item, const TodoStepMatch& match);
// The item of list that is item: the same identity, else the one item whose
// text overlaps; nullopt when none or several fit.
std::optional<TodoStepMatch> MatchTodoIdentity(const TodoItem& item, const TodoList& list);
// Every completed item of previous is still completed, at the same position,
// in next.
bool PreservesCompletedTodoPositions(const TodoList& previous, const TodoList& next);
// The items not completed, with their one-based positions.
std::vector<TodoStepMatch> IncompleteTodos(const TodoList& list);
// The step a complete_step call names: its step_id, else a positive
// step_index, else its step text.
std::string CompleteStepIdentity(const ArgMap& args);
// The complete_step call carries a result and evidence entries that each
// prove something: changed paths, a verification command, or a manual note.
bool CompleteStepHasProof(const ArgMap& args);

}  // namespace quillmar::evidence
