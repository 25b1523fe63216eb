#include "evidence/queries.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "evidence/review_evidence.h"
#include "evidence/todos.h"
#include "evidence/verification.h"

namespace quillmar::evidence {

namespace {

using Positions = LedgerIndex::Positions;

Positions::const_iterator FirstAfter(const Positions& list, int64_t after) {
  return std::upper_bound(list.begin(), list.end(), after);
}

bool AnyAfter(const Positions& list, int64_t after) { return !list.empty() && list.back() > after; }

const Receipt& At(const std::vector<Receipt>& receipts, int64_t position) {
  return receipts[static_cast<size_t>(position)];
}

// Where the receipt at position ran: a merged or finished-later receipt
// keeps the earlier place of its work.
int64_t PlaceOf(const std::vector<Receipt>& receipts, int64_t position) {
  int64_t place = At(receipts, position).Place;
  return place >= 0 && place < position ? place : position;
}

// The verification commands a complete_step receipt names, in the order
// its facts hold them.
std::vector<std::string> SignoffCommandTexts(const Receipt& step) {
  std::vector<std::string> texts;
  for (std::string& command : CompleteStepVerificationCommands(step.Args)) {
    if (BashCommandIsVerification(command)) texts.push_back(std::move(command));
  }
  return texts;
}

// Some receipt of the list ran after position after.
bool AnyRanAfter(const std::vector<Receipt>& receipts, const Positions& list, int64_t after) {
  for (auto it = FirstAfter(list, after); it != list.end(); ++it) {
    if (PlaceOf(receipts, *it) > after) return true;
  }
  return false;
}

// The wanted set of a path query: normalised, blanks dropped, each once.
std::vector<std::string> WantedPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> wanted = NormalizePaths(paths);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return wanted;
}

// A successful bash receipt after position after whose command matches.
template <class Accept>
bool MatchAfter(const Ledger* ledger, std::string_view command, int64_t after,
                const Positions& (LedgerIndex::*list)() const, Accept accept) {
  if (ledger == nullptr) return false;
  std::string_view trimmed = base::TrimSpace(command);
  if (trimmed.empty()) return false;
  PreparedCommand want = PrepareCommand(trimmed);
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    const Positions& positions = (index.*list)();
    for (auto it = FirstAfter(positions, after); it != positions.end(); ++it) {
      if (PlaceOf(receipts, *it) <= after) continue;
      if (!accept(At(receipts, *it), index.Facts(*it))) continue;
      if (CommandMatches(want, index.Facts(*it).Command)) return true;
    }
    return false;
  });
}

const Positions& SuccessfulBash(const LedgerIndex& index) { return index.SuccessfulOfTool("bash"); }

bool AnyReceipt(const Receipt&, const ReceiptFacts&) { return true; }

// A bash run whose success says its command passed.
bool VerifyingRun(const Receipt& r, const ReceiptFacts& facts) {
  return facts.FailureVisible && (!r.ExitCode || *r.ExitCode == 0) && r.Verification != "failed";
}

// The ledger-wide test of one complete_step receipt against item k of list.
bool CompleteStepNamesTodo(const Receipt& r, int64_t k, const std::vector<TodoItem>& list) {
  if (r.TodoStep && r.TodoStep->Found) {
    if (k < 1 || k > static_cast<int64_t>(list.size())) return false;
    const TodoItem& item = list[static_cast<size_t>(k - 1)];
    if (SameTodoMatch(item, *r.TodoStep)) return true;
    if (!TodoContentRelates(item, *r.TodoStep)) return false;
  }
  TodoStepMatch match = MatchTodoStep(r.Step, list);
  return match.Found && match.Index == k;
}

bool RealWork(const Receipt& r) {
  return r.Success && !r.Read && r.ToolName != "todo_write" && r.ToolName != "complete_step";
}

}  // namespace

ReceiptProgressSummary ReceiptProgressSummaryOf(const Ledger* ledger) {
  if (ledger == nullptr) return {};
  return ledger->Read(
      [](const std::vector<Receipt>&, const LedgerIndex& index) { return index.Summary(); });
}

bool HasWriteOrCommandSince(const Ledger* ledger, int64_t since) {
  if (ledger == nullptr) return false;
  int64_t after = std::max<int64_t>(since, 0) - 1;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return AnyAfter(index.SuccessfulMutations(), after) ||
           AnyAfter(index.SuccessfulWrites(), after) || AnyAfter(index.SuccessfulCommands(), after);
  });
}

bool HasSuccessfulCommand(const Ledger* ledger, std::string_view command) {
  return HasSuccessfulCommandAfter(ledger, command, -1);
}

bool HasSuccessfulCommandAfter(const Ledger* ledger, std::string_view command, int64_t after) {
  return MatchAfter(ledger, command, after, &LedgerIndex::SuccessfulBashPositions, AnyReceipt);
}

bool HasFailedCommand(const Ledger* ledger, std::string_view command) {
  return MatchAfter(ledger, command, -1, &LedgerIndex::FailedBash, AnyReceipt);
}

bool HasSuccessfulVerifyingCommand(const Ledger* ledger, std::string_view command) {
  // A named check is backed only by a run of that check that nothing
  // disqualifies: "make -n test" does not back "make test".
  return MatchAfter(ledger, command, -1, &LedgerIndex::SuccessfulBashPositions,
                    [&](const Receipt& r, const ReceiptFacts& facts) {
                      return VerifyingRun(r, facts) && RunBacksNamedCheck(command, r.Command);
                    });
}

std::vector<std::string> SuccessfulCommands(const Ledger* ledger, int64_t limit) {
  if (ledger == nullptr || limit < 1) return {};
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    std::vector<std::string> out;
    const Positions& bash = SuccessfulBash(index);
    for (auto it = bash.rbegin(); it != bash.rend() && static_cast<int64_t>(out.size()) < limit;
         ++it) {
      const Receipt& r = At(receipts, *it);
      if (!r.Command.empty()) out.push_back(r.Command);
    }
    return out;
  });
}

std::vector<std::string> TouchedPaths(const Ledger* ledger, int64_t limit, bool writes_only) {
  if (ledger == nullptr || limit < 1) return {};
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const Positions& list =
        writes_only ? index.SuccessfulWrites() : index.SuccessfulReadsOrWrites();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      for (const std::string& path : At(receipts, *it).Paths) {
        if (static_cast<int64_t>(out.size()) >= limit) return out;
        if (seen.insert(path).second) out.push_back(path);
      }
      if (static_cast<int64_t>(out.size()) >= limit) break;
    }
    return out;
  });
}

bool HasSuccessfulBashMentioningPaths(const Ledger* ledger, const std::vector<std::string>& paths) {
  if (ledger == nullptr) return false;
  std::vector<std::string> wanted;
  for (const std::string& p : NormalizePaths(paths)) {
    std::string slash = base::ToLower(p);
    std::replace(slash.begin(), slash.end(), '\\', '/');
    wanted.push_back(std::move(slash));
  }
  if (wanted.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    std::vector<std::string> commands;
    for (int64_t i : SuccessfulBash(index)) {
      std::string text = base::ToLower(At(receipts, i).Command);
      std::replace(text.begin(), text.end(), '\\', '/');
      commands.push_back(std::move(text));
    }
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& path) {
      return std::any_of(commands.begin(), commands.end(), [&](const std::string& command) {
        return command.find(path) != std::string::npos;
      });
    });
  });
}

bool HasSuccessfulWrite(const Ledger* ledger, const std::vector<std::string>& paths) {
  if (ledger == nullptr) return false;
  std::vector<std::string> wanted = WantedPaths(paths);
  if (wanted.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& p) { return index.WritesOf(p) != nullptr; });
  });
}

bool HasSuccessfulReadOrWrite(const Ledger* ledger, const std::vector<std::string>& paths) {
  if (ledger == nullptr) return false;
  std::vector<std::string> wanted = WantedPaths(paths);
  if (wanted.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& p) { return index.ReadsOrWritesOf(p) != nullptr; });
  });
}

std::optional<int64_t> LatestSuccessfulWriteIndex(const Ledger* ledger,
                                                  const std::vector<std::string>& paths) {
  if (ledger == nullptr) return std::nullopt;
  std::vector<std::string> wanted = WantedPaths(paths);
  if (wanted.empty()) return std::nullopt;
  return ledger->Read(
      [&](const std::vector<Receipt>&, const LedgerIndex& index) -> std::optional<int64_t> {
        std::optional<int64_t> latest;
        for (const std::string& p : wanted) {
          if (const Positions* list = index.WritesOf(p)) {
            latest = std::max(latest.value_or(-1), list->back());
          }
        }
        return latest;
      });
}

namespace {

std::optional<int64_t> Last(const Ledger* ledger, const Positions& (LedgerIndex::*list)() const) {
  if (ledger == nullptr) return std::nullopt;
  return ledger->Read(
      [&](const std::vector<Receipt>&, const LedgerIndex& index) -> std::optional<int64_t> {
        const Positions& positions = (index.*list)();
        if (positions.empty()) return std::nullopt;
        return positions.back();
      });
}

}  // namespace

std::optional<int64_t> LatestSuccessfulWriterIndex(const Ledger* ledger) {
  return Last(ledger, &LedgerIndex::SuccessfulWrites);
}

std::optional<int64_t> LatestSuccessfulMutationIndex(const Ledger* ledger) {
  return Last(ledger, &LedgerIndex::SuccessfulMutations);
}

bool AnchorRefreshRead(const Receipt& receipt) {
  if (receipt.ToolName != "read_file" || !receipt.Read) return false;
  std::optional<ArgMap> args = DecodeArgMap(receipt.Args);
  if (!args) return false;
  for (const char* key : {"limit", "offset"}) {
    if (IntField(*args, key).value_or(0) > 0) return false;
  }
  return true;
}

bool HasSuccessfulAnchorRefreshReadAfter(const Ledger* ledger,
                                         const std::vector<std::string>& paths, int64_t after) {
  if (ledger == nullptr) return false;
  std::vector<std::string> wanted = WantedPaths(paths);
  if (wanted.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& p) {
      const Positions* list = index.AnchorReadsOf(p);
      return list != nullptr && AnyAfter(*list, after);
    });
  });
}

bool HasSuccessfulVerificationCommandAfter(const Ledger* ledger, int64_t after) {
  if (ledger == nullptr) return false;
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    return AnyRanAfter(receipts, index.SuccessfulVerifications(), after);
  });
}

bool HasSuccessfulVerificationCommand(const Ledger* ledger) {
  return HasSuccessfulVerificationCommandAfter(ledger, -1);
}

bool HasSuccessfulCompleteStepAfter(const Ledger* ledger, int64_t after) {
  if (ledger == nullptr) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return AnyAfter(index.SuccessfulOfTool("complete_step"), after);
  });
}

bool HasSuccessfulDeliverySignoffAfter(const Ledger* ledger, int64_t after) {
  if (ledger == nullptr) return false;
  const int64_t start = std::max<int64_t>(after + 1, 0);
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    const Positions& steps = index.SuccessfulOfTool("complete_step");
    auto first_step = std::lower_bound(steps.begin(), steps.end(), start);
    if (first_step == steps.end()) return false;
    // Every sign-off needs the change reviewed between it and the change;
    // the earliest receipt that reviews it decides for all of them.
    int64_t reviewed_at = -1;
    if (after >= 0) {
      reviewed_at = detail::FirstReviewingPosition(receipts, index, start,
                                                   static_cast<int64_t>(receipts.size()), after);
      if (reviewed_at < 0) return false;
    }
    const Positions& bash = SuccessfulBash(index);
    auto bash_from = std::lower_bound(bash.begin(), bash.end(), start);
    for (auto step = first_step; step != steps.end(); ++step) {
      const int64_t i = *step;
      if (after >= 0 && reviewed_at >= i) continue;
      auto bash_to = std::lower_bound(bash_from, bash.end(), i);
      const std::vector<PreparedCommand>& signoffs = index.Facts(i).SignoffCommands;
      std::vector<std::string> texts;
      if (!signoffs.empty()) texts = SignoffCommandTexts(At(receipts, i));
      for (size_t n = 0; n < signoffs.size() && n < texts.size(); ++n) {
        const PreparedCommand& named = signoffs[n];
        for (auto run = bash_from; run != bash_to; ++run) {
          const ReceiptFacts& facts = index.Facts(*run);
          if (PlaceOf(receipts, *run) < start) continue;
          if (VerifyingRun(At(receipts, *run), facts) && CommandMatches(named, facts.Command) &&
              RunBacksNamedCheck(texts[n], At(receipts, *run).Command)) {
            return true;
          }
        }
      }
    }
    return false;
  });
}

bool HasSuccessfulTodoWrite(const Ledger* ledger) {
  return HasSuccessfulToolReceipt(ledger, "todo_write");
}

bool HasSuccessfulAcceptanceCriteria(const Ledger* ledger) {
  if (ledger == nullptr) return false;
  return ledger->Read([](const std::vector<Receipt>&, const LedgerIndex& index) {
    return index.FirstNonEmptyTodoWrite() >= 0;
  });
}

bool HasSuccessfulTodoProgressReceipt(const Ledger* ledger) {
  if (ledger == nullptr) return false;
  return ledger->Read([](const std::vector<Receipt>&, const LedgerIndex& index) {
    return index.FirstTodoProgress() >= 0;
  });
}

bool HasAnySuccessfulReceipt(const Ledger* ledger) {
  if (ledger == nullptr) return false;
  return ledger->Read([](const std::vector<Receipt>&, const LedgerIndex& index) {
    return index.FirstSuccess() >= 0;
  });
}

bool HasSuccessfulToolReceipt(const Ledger* ledger, std::string_view tool) {
  std::string_view name = base::TrimSpace(tool);
  if (ledger == nullptr || name.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    return !index.SuccessfulOfTool(name).empty();
  });
}

bool HasSuccessfulMutationOtherThan(const Ledger* ledger, const std::vector<std::string>& tools) {
  if (ledger == nullptr) return false;
  std::unordered_set<std::string> excluded;
  for (const std::string& t : tools) excluded.insert(std::string(base::TrimSpace(t)));
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    for (const auto& [tool, count] : index.SuccessfulMutationsByTool()) {
      if (count > 0 && excluded.count(tool) == 0) return true;
    }
    return false;
  });
}

bool HasSuccessfulWorkReceipt(const Ledger* ledger) {
  if (ledger == nullptr) return false;
  return ledger->Read(
      [](const std::vector<Receipt>&, const LedgerIndex& index) { return index.FirstWork() >= 0; });
}

// ---- todo lists ------------------------------------------------------------

namespace {

// The newest successful todo_write: (position, list), or (-1, nullptr).
std::pair<int64_t, const std::vector<TodoItem>*> NewestTodos(const std::vector<Receipt>& receipts,
                                                             const LedgerIndex& index) {
  const Positions& writes = index.SuccessfulOfTool("todo_write");
  if (writes.empty()) return {-1, nullptr};
  return {writes.back(), &At(receipts, writes.back()).Todos};
}

}  // namespace

std::optional<std::vector<TodoItem>> LatestTodos(const Ledger* ledger) {
  if (ledger == nullptr) return std::nullopt;
  return ledger->Read([](const std::vector<Receipt>& receipts,
                         const LedgerIndex& index) -> std::optional<std::vector<TodoItem>> {
    auto [position, todos] = NewestTodos(receipts, index);
    if (todos == nullptr) return std::nullopt;
    return *todos;
  });
}

std::optional<std::vector<TodoStepMatch>> IncompleteLatestTodos(const Ledger* ledger) {
  std::optional<std::vector<TodoItem>> todos = LatestTodos(ledger);
  if (!todos) return std::nullopt;
  return IncompleteTodos(*todos);
}

std::optional<TodoStepMatch> MatchLatestTodoStep(const Ledger* ledger, std::string_view reference) {
  std::string_view trimmed = base::TrimSpace(reference);
  if (ledger == nullptr || trimmed.empty()) return std::nullopt;
  std::optional<std::vector<TodoItem>> todos = LatestTodos(ledger);
  if (!todos) return std::nullopt;
  return MatchTodoStep(trimmed, *todos);
}

bool PreviousTodoCompleted(int64_t k, const std::vector<TodoItem>& previous, const TodoItem& item) {
  auto completed = [](const TodoItem& t) { return base::TrimSpace(t.Status) == "completed"; };
  if (k >= 1 && k <= static_cast<int64_t>(previous.size())) {
    const TodoItem& at = previous[static_cast<size_t>(k - 1)];
    if (completed(at) && SameTodoIdentity(item, at)) return true;
  }
  return std::any_of(previous.begin(), previous.end(),
                     [&](const TodoItem& t) { return completed(t) && SameTodoIdentity(item, t); });
}

bool HasSuccessfulCompleteStepForTodo(const std::vector<Receipt>& receipts, int64_t k,
                                      const std::vector<TodoItem>& list) {
  return std::any_of(receipts.begin(), receipts.end(), [&](const Receipt& r) {
    return r.Success && r.ToolName == "complete_step" && !r.Step.empty() &&
           CompleteStepNamesTodo(r, k, list);
  });
}

bool HasFailedCompleteStepRecoveryForTodo(const std::vector<Receipt>& receipts, int64_t todo_write,
                                          int64_t k, const std::vector<TodoItem>& list) {
  const int64_t size = static_cast<int64_t>(receipts.size());
  bool worked = false;
  for (int64_t i = std::max<int64_t>(todo_write + 1, 0); i < size; ++i) {
    const Receipt& r = At(receipts, i);
    if (worked && !r.Success && r.ToolName == "complete_step" && !r.Step.empty() && r.StepProof &&
        CompleteStepNamesTodo(r, k, list)) {
      return true;
    }
    if (RealWork(r)) worked = true;
  }
  return false;
}

std::optional<std::vector<TodoStepMatch>> UnverifiedCompletedTodos(
    const Ledger* ledger, const std::vector<TodoItem>& items) {
  std::vector<TodoItem> list = NormalizeTodos(items);
  if (ledger == nullptr) return std::nullopt;
  return ledger->Read([&](const std::vector<Receipt>& receipts,
                          const LedgerIndex& index) -> std::optional<std::vector<TodoStepMatch>> {
    auto [newest, previous] = NewestTodos(receipts, index);
    if (previous == nullptr) return std::nullopt;
    const Positions& steps = index.SuccessfulOfTool("complete_step");
    // Failed sign-offs with proof count only after real work since the list.
    std::vector<int64_t> recoveries;
    {
      int64_t work = -1;
      for (int64_t i = newest + 1; i < static_cast<int64_t>(receipts.size()); ++i) {
        if (RealWork(At(receipts, i))) {
          work = i;
          break;
        }
      }
      const Positions& failed = index.FailedCompleteSteps();
      for (auto it = FirstAfter(failed, std::max(newest, work)); work >= 0 && it != failed.end();
           ++it) {
        const Receipt& r = At(receipts, *it);
        if (!r.Step.empty() && r.StepProof) recoveries.push_back(*it);
      }
    }
    std::vector<TodoStepMatch> unsupported;
    for (size_t at = 0; at < list.size(); ++at) {
      const TodoItem& item = list[at];
      const int64_t k = static_cast<int64_t>(at) + 1;
      if (base::TrimSpace(item.Status) != "completed") continue;
      if (PreviousTodoCompleted(k, *previous, item)) continue;
      auto names = [&](int64_t i) {
        const Receipt& r = At(receipts, i);
        return !r.Step.empty() && CompleteStepNamesTodo(r, k, list);
      };
      if (std::any_of(steps.begin(), steps.end(), names)) continue;
      if (std::any_of(recoveries.begin(), recoveries.end(), names)) continue;
      unsupported.push_back(TodoStepMatch{
          true, k, item.Content, std::string(base::TrimSpace(item.Status)), item.ActiveForm, ""});
    }
    return unsupported;
  });
}

}  // namespace quillmar::evidence
