// The read-only questions a run's ledger answers about its own receipts:
// did this command run and succeed, were these files written or read, where
// was the last change, was it signed off with a verification run and a
// review, what does the newest todo list say, and are the items a new list
// marks completed really done. The complete_step tool, the turn loop, the
// tool pipeline and completion adjudication ask them.
//
// Positions count from 0 in recording order. A query ending in Since
// includes position N (negative counts as 0); one ending in After starts at
// N+1 (N = -1: from the first receipt). Index queries answer the position, or
// nothing when no receipt qualifies. A missing ledger answers false, zero,
// empty or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/ledger.h"
#include "evidence/records.h"

namespace quillmar::evidence {

// The ledger index's running summary of the receipts.
ReceiptProgressSummary ReceiptProgressSummaryOf(const Ledger* ledger);

// A successful change, write or command at position since or later.
bool HasWriteOrCommandSince(const Ledger* ledger, int64_t since);
// A successful bash run of the command: every segment of it matches a
// segment of the run (CommandMatches in effects.h).
bool HasSuccessfulCommand(const Ledger* ledger, std::string_view command);
// A failed bash run of the command.
bool HasFailedCommand(const Ledger* ledger, std::string_view command);
// A successful bash run of the command after position after.
bool HasSuccessfulCommandAfter(const Ledger* ledger, std::string_view command, int64_t after);
// Whether a successful bash receipt ran the command in a way that a failure
// of it would have failed the receipt: the matched line is a recognised
// verifier, or no later part of it can hide an earlier part's exit status.
bool HasSuccessfulVerifyingCommand(const Ledger* ledger, std::string_view command);
// Newest first, repeats kept, at most limit.
std::vector<std::string> SuccessfulCommands(const Ledger* ledger, int64_t limit);
// Distinct paths of successful writes (or reads and writes), newest first.
std::vector<std::string> TouchedPaths(const Ledger* ledger, int64_t limit, bool writes_only);
// Every path (slashes forward, case ignored) appears in the command of some
// successful bash run; false for no paths.
bool HasSuccessfulBashMentioningPaths(const Ledger* ledger, const std::vector<std::string>& paths);
// Every path was written successfully; false for no paths.
bool HasSuccessfulWrite(const Ledger* ledger, const std::vector<std::string>& paths);
// Every path was read or written successfully; false for no paths.
bool HasSuccessfulReadOrWrite(const Ledger* ledger, const std::vector<std::string>& paths);
// The position of the newest successful write of any of the paths.
std::optional<int64_t> LatestSuccessfulWriteIndex(const Ledger* ledger,
                                                  const std::vector<std::string>& paths);
// The position of the newest successful write.
std::optional<int64_t> LatestSuccessfulWriterIndex(const Ledger* ledger);
// The position of the newest successful change.
std::optional<int64_t> LatestSuccessfulMutationIndex(const Ledger* ledger);
// A whole-file read (see AnchorRefreshRead) of one of the paths after
// position after.
bool HasSuccessfulAnchorRefreshReadAfter(const Ledger* ledger,
                                         const std::vector<std::string>& paths, int64_t after);
// A read_file of the whole file (no positive limit or offset).
bool AnchorRefreshRead(const Receipt& receipt);
// A successful run of a recognised verification command after position
// after.
bool HasSuccessfulVerificationCommandAfter(const Ledger* ledger, int64_t after);
// A successful run of a recognised verification command.
bool HasSuccessfulVerificationCommand(const Ledger* ledger);
// A successful complete_step after position after.
bool HasSuccessfulCompleteStepAfter(const Ledger* ledger, int64_t after);
// A complete_step after the change at position after that names a recognised
// verification command which ran and succeeded between the change and the
// sign-off, with the change reviewed in that stretch when there was one.
bool HasSuccessfulDeliverySignoffAfter(const Ledger* ledger, int64_t after);
// A successful todo_write.
bool HasSuccessfulTodoWrite(const Ledger* ledger);
// A successful todo_write of a list that is not empty.
bool HasSuccessfulAcceptanceCriteria(const Ledger* ledger);
// A successful receipt that records progress on the todo list.
bool HasSuccessfulTodoProgressReceipt(const Ledger* ledger);
// Any successful receipt.
bool HasAnySuccessfulReceipt(const Ledger* ledger);
// A successful call of the tool (name trimmed; false for a blank name).
bool HasSuccessfulToolReceipt(const Ledger* ledger, std::string_view tool);
// A successful change by a tool not in tools.
bool HasSuccessfulMutationOtherThan(const Ledger* ledger, const std::vector<std::string>& tools);
// A successful receipt of real work: not a read, todo_write or complete_step.
bool HasSuccessfulWorkReceipt(const Ledger* ledger);

// The newest todo list (and what derives from it); nothing when the ledger
// holds no todo list. A blank reference matches nothing.
std::optional<std::vector<TodoItem>> LatestTodos(const Ledger* ledger);
std::optional<std::vector<TodoStepMatch>> IncompleteLatestTodos(const Ledger* ledger);
std::optional<TodoStepMatch> MatchLatestTodoStep(const Ledger* ledger, std::string_view reference);
// The items the list marks completed that nothing in the ledger supports;
// nothing when the ledger holds no todo list.
std::optional<std::vector<TodoStepMatch>> UnverifiedCompletedTodos(
    const Ledger* ledger, const std::vector<TodoItem>& list);

// The item was already completed in the previous list: at position k
// (one-based) or anywhere, as the same item.
bool PreviousTodoCompleted(int64_t k, const std::vector<TodoItem>& previous, const TodoItem& item);
// A successful complete_step among the receipts names item k (one-based)
// of list.
bool HasSuccessfulCompleteStepForTodo(const std::vector<Receipt>& receipts, int64_t k,
                                      const std::vector<TodoItem>& list);
// After the todo_write at position todo_write and some real work, a failed
// complete_step with proof named item k (one-based) of list.
bool HasFailedCompleteStepRecoveryForTodo(const std::vector<Receipt>& receipts, int64_t todo_write,
                                          int64_t k, const std::vector<TodoItem>& list);

}  // namespace quillmar::evidence
