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

ReceiptProgressSummary ReceiptProgressSummaryOf(const Ledger* ledger);

bool HasWriteOrCommandSince(const Ledger* ledger, int64_t since);
bool HasSuccessfulCommand(const Ledger* ledger, std::string_view command);
bool HasFailedCommand(const Ledger* ledger, std::string_view command);
bool HasSuccessfulCommandAfter(const Ledger* ledger, std::string_view command, int64_t after);
// Whether a successful bash receipt ran the command in a way that a failure
// of it would have failed the receipt: the matched line is a recognised
// verifier, or no later part of it can hide an earlier part's exit status.
bool HasSuccessfulVerifyingCommand(const Ledger* ledger, std::string_view command);
// Newest first, repeats kept, at most limit.
std::vector<std::string> SuccessfulCommands(const Ledger* ledger, int64_t limit);
// Distinct paths of successful writes (or reads and writes), newest first.
std::vector<std::string> TouchedPaths(const Ledger* ledger, int64_t limit, bool writes_only);
bool HasSuccessfulBashMentioningPaths(const Ledger* ledger, const std::vector<std::string>& paths);
bool HasSuccessfulWrite(const Ledger* ledger, const std::vector<std::string>& paths);
bool HasSuccessfulReadOrWrite(const Ledger* ledger, const std::vector<std::string>& paths);
std::optional<int64_t> LatestSuccessfulWriteIndex(const Ledger* ledger,
                                                  const std::vector<std::string>& paths);
std::optional<int64_t> LatestSuccessfulWriterIndex(const Ledger* ledger);
std::optional<int64_t> LatestSuccessfulMutationIndex(const Ledger* ledger);
bool HasSuccessfulAnchorRefreshReadAfter(const Ledger* ledger,
                                         const std::vector<std::string>& paths, int64_t after);
// A read_file of the whole file (no positive limit or offset).
bool AnchorRefreshRead(const Receipt& receipt);
bool HasSuccessfulVerificationCommandAfter(const Ledger* ledger, int64_t after);
bool HasSuccessfulVerificationCommand(const Ledger* ledger);
bool HasSuccessfulCompleteStepAfter(const Ledger* ledger, int64_t after);
// A complete_step after the change at position after that names a recognised
// verification command which ran and succeeded between the change and the
// sign-off, with the change reviewed in that stretch when there was one.
bool HasSuccessfulDeliverySignoffAfter(const Ledger* ledger, int64_t after);
bool HasSuccessfulTodoWrite(const Ledger* ledger);
bool HasSuccessfulAcceptanceCriteria(const Ledger* ledger);
bool HasSuccessfulTodoProgressReceipt(const Ledger* ledger);
bool HasAnySuccessfulReceipt(const Ledger* ledger);
bool HasSuccessfulToolReceipt(const Ledger* ledger, std::string_view tool);
bool HasSuccessfulMutationOtherThan(const Ledger* ledger, const std::vector<std::string>& tools);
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

bool PreviousTodoCompleted(int64_t k, const std::vector<TodoItem>& previous, const TodoItem& item);
bool HasSuccessfulCompleteStepForTodo(const std::vector<Receipt>& receipts, int64_t k,
                                      const std::vector<TodoItem>& list);
bool HasFailedCompleteStepRecoveryForTodo(const std::vector<Receipt>& receipts, int64_t todo_write,
                                          int64_t k, const std::vector<TodoItem>& list);

}  // namespace quillmar::evidence
