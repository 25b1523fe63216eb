#include "tool/builtin/completestep.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "evidence/context_values.h"
#include "evidence/effects.h"
#include "evidence/queries.h"
#include "evidence/review_evidence.h"
#include "evidence/todos.h"
#include "evidence/verification.h"
#include "instruction/host_checks.h"
#include "planmode/policy.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

using evidence::TodoItem;
using evidence::TodoList;
using evidence::TodoStepMatch;

constexpr size_t kHintPaths = 8;
constexpr size_t kHintCommands = 12;
constexpr size_t kHintBytes = 80;
constexpr size_t kInventoryEntries = 12;
constexpr size_t kInventoryRunes = 60;

struct StepEvidence {
  std::string Kind;
  std::string Summary;
  std::string Command;
  std::vector<std::string> Paths;
  std::string CriterionId;
};

struct StepArgs {
  std::string StepId;
  std::string Step;
  int64_t StepIndex = 0;
  std::string Result;
  std::vector<StepEvidence> Evidence;
  std::string Notes;
};

base::Result<void> ReadEvidence(const nlohmann::json& value, std::string_view raw,
                                StepEvidence& out) {
  base::JsonObjectReader r(value, raw, "stepEvidence", CallArgRules());
  r.Str("kind", out.Kind);
  r.Str("summary", out.Summary);
  r.Str("command", out.Command);
  r.Strings("paths", out.Paths);
  r.Str("criterion_id", out.CriterionId);
  return r.Status();
}

bool IsKind(std::string_view kind) {
  return kind == "verification" || kind == "review" || kind == "diff" || kind == "files" ||
         kind == "manual";
}

// A list printed as a bracketed, space-separated sequence of quoted texts.
std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += base::Quote(items[i]);
  }
  return out + "]";
}

std::string CutBytes(std::string_view text) {
  if (text.size() <= kHintBytes) return std::string(text);
  return std::string(text.substr(0, kHintBytes)) + "…";
}

std::string CutRunes(std::string_view text, size_t runes) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = base::DecodeRune(text.substr(i)).Size;
    if (count == runes) return out + "…";
    out.append(text.substr(i, len));
    ++count;
    i += len;
  }
  return out;
}

std::string ReceiptHint(std::string_view label, const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  std::vector<std::string> cut;
  for (const std::string& p : paths) cut.push_back(CutBytes(p));
  return fmt::format("; {}: {} — cite one as it actually ran, or run the check now", label,
                     QuoteList(cut));
}

// The current task list: the turn's newest accepted list, else the host's.
TodoList CurrentList(const base::Context& ctx, const evidence::Ledger* ledger) {
  if (std::optional<TodoList> latest = evidence::LatestTodos(ledger); latest && !latest->empty()) {
    return *std::move(latest);
  }
  return evidence::TodoStateFromContext(ctx);
}

std::string TodoInventory(const TodoList& list) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i == kInventoryEntries) {
      entries.push_back(fmt::format("… {} more", list.size() - i));
      break;
    }
    entries.push_back(
        fmt::format("{}) {}", i + 1, base::Quote(CutRunes(list[i].Content, kInventoryRunes))));
  }
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += (i > 0 ? ", " : "") + entries[i];
  return out;
}

// ---- the session history --------------------------------------------------------

// The ids of tool calls whose result begins "error:" or "blocked:".
std::set<std::string> FailedCallIds(const std::vector<transcript::Message>& messages) {
  std::set<std::string> failed;
  for (const transcript::Message& m : messages) {
    if (m.Role == "tool" &&
        (m.Content.starts_with("error:") || m.Content.starts_with("blocked:"))) {
      failed.insert(m.ToolCallId);
    }
  }
  return failed;
}

// A call's command text: a bash call's command, else the tool's name and
// its "path" argument.
std::string CommandOfCall(const transcript::ToolCall& call) {
  std::string command;
  std::string path;
  base::Result<void> read =
      ReadCallArgs(call.Arguments, "callArgs", [&](base::JsonObjectReader& r) {
        r.Str("command", command);
        r.Str("path", path);
      });
  if (call.Name == "bash") return read ? std::string(base::TrimSpace(command)) : "";
  if (read && !path.empty()) return call.Name + " " + path;
  return call.Name;
}

template <class Visit>
void ForEachSucceededCall(const std::vector<transcript::Message>& messages, const Visit& visit) {
  std::set<std::string> failed = FailedCallIds(messages);
  for (const transcript::Message& m : messages) {
    for (const transcript::ToolCall& call : m.ToolCalls) {
      if (!failed.contains(call.Id)) visit(call);
    }
  }
}

bool CommandProvenInSession(const base::Context& ctx, std::string command) {
  std::optional<std::vector<transcript::Message>> messages =
      evidence::SessionMessagesFromContext(ctx);
  if (!messages) return false;
  command = std::string(base::TrimSpace(command));
  if (command.ends_with("...")) command.resize(command.size() - 3);
  if (command.ends_with("…")) command.resize(command.size() - std::string_view("…").size());
  if (command.empty()) return false;
  std::string first = command.substr(0, command.find_first_of(" \t\n"));
  bool proven = false;
  ForEachSucceededCall(*messages, [&](const transcript::ToolCall& call) {
    std::string text = CommandOfCall(call);
    if (proven || text.empty()) return;
    proven = evidence::CommandMatches(command, text) ||
             (!first.empty() && first != "bash" && first == call.Name);
  });
  return proven;
}

bool PathsProvenInSession(const base::Context& ctx, const std::vector<std::string>& paths,
                          bool writes_only) {
  std::optional<std::vector<transcript::Message>> messages =
      evidence::SessionMessagesFromContext(ctx);
  return messages && evidence::PathsProvenInSession(*messages, paths, writes_only);
}

std::string AllCommandHints(const base::Context& ctx, const evidence::Ledger* ledger) {
  std::vector<std::string> texts;
  auto add = [&](const std::string& text) {
    if (texts.size() >= kHintCommands || text.empty()) return;
    for (const std::string& t : texts) {
      if (t == text) return;
    }
    texts.push_back(text);
  };
  for (const std::string& c : evidence::SuccessfulCommands(ledger, 8)) add(c);
  if (std::optional<std::vector<transcript::Message>> messages =
          evidence::SessionMessagesFromContext(ctx)) {
    ForEachSucceededCall(*messages, [&](const transcript::ToolCall& call) {
      if (call.Name != "todo_write" && call.Name != "complete_step") add(CommandOfCall(call));
    });
  }
  if (texts.empty()) return "";
  for (std::string& t : texts) t = CutBytes(t);
  return fmt::format("; commands that ran: {} — pick the matching one and retry complete_step",
                     QuoteList(texts));
}

// ---- the checks -----------------------------------------------------------------

struct TodoCheck {
  bool HasList = false;
  TodoStepMatch Match;
  int64_t Unfinished = 0;  // items not completed, before the sign-off
};

base::Result<TodoCheck> VerifyTodoStep(const std::string& reference, const TodoList& list) {
  TodoCheck check;
  if (list.empty()) return check;
  check.HasList = true;
  for (const TodoItem& item : list) {
    if (base::TrimSpace(item.Status) != "completed") ++check.Unfinished;
  }
  TodoStepMatch match = evidence::MatchTodoStep(reference, list);
  if (match.Found) {
    check.Match = match;
    const std::string_view status = base::TrimSpace(match.Status);
    if (status == "completed") return check;
    if (status == "in_progress") {
      evidence::PhaseProgress phase = evidence::FirstUnfinishedSubStep(list, match.Index - 1);
      if (phase.IsPhase && phase.FirstUnfinished) {
        const TodoItem& sub = list[static_cast<size_t>(*phase.FirstUnfinished)];
        return base::Failf(
            "step {} matches phase {} {} whose sub-steps are unfinished; complete sub-step {} {} "
            "first, then sign the phase off",
            base::Quote(reference), match.Index, base::Quote(match.Content),
            *phase.FirstUnfinished + 1, base::Quote(sub.Content));
      }
      return check;
    }
    if (status.empty() || status == "pending") {
      std::string suffix;
      for (size_t i = 0; i < list.size(); ++i) {
        if (base::TrimSpace(list[i].Status) != "in_progress") continue;
        suffix = fmt::format("; finish todo {} {} first", i + 1, base::Quote(list[i].Content));
        if (list[i].Level == 1) break;
      }
      return base::Failf(
          "step {} matches pending todo {} {}; complete_step only signs the current in_progress "
          "item{}",
          base::Quote(reference), match.Index, base::Quote(match.Content), suffix);
    }
    return base::Failf(
        "step {} matches todo {} ({}) but its status is {}; complete_step requires in_progress or "
        "completed",
        base::Quote(reference), match.Index, base::Quote(match.Content), base::Quote(match.Status));
  }
  if (check.Unfinished > 0) {
    std::vector<std::string> ids;
    for (const TodoItem& item : list) {
      if (!item.StepId.empty()) ids.push_back(item.StepId);
    }
    if (!ids.empty()) {
      std::string joined;
      for (size_t i = 0; i < ids.size(); ++i) joined += (i > 0 ? ", " : "") + ids[i];
      return base::Failf(
          "step {} has no matching todo_write item in the current task list; cite the item's "
          "stable step_id — available ids: {} (list: {})",
          base::Quote(reference), joined, TodoInventory(list));
    }
    return base::Failf(
        "step {} has no matching todo_write item in the current task list; cite a todo verbatim "
        "or by number: {}",
        base::Quote(reference), TodoInventory(list));
  }
  return base::Failf(
      "step {} has no matching todo_write item and every current todo is already completed; this "
      "is a renewal sign-off, so retry complete_step with step_index {} (the final existing todo "
      "{}) and the fresh evidence — do not invent a new step or rewrite the completed list",
      base::Quote(reference), list.size(), base::Quote(list.back().Content));
}

struct EvidenceCounts {
  int64_t HostVerified = 0;
  int64_t Manual = 0;
};

base::Result<EvidenceCounts> VerifyStepEvidence(const base::Context& ctx,
                                                const evidence::Ledger* ledger,
                                                const std::vector<StepEvidence>& items) {
  EvidenceCounts counts;
  if (ledger == nullptr) return counts;
  for (size_t i = 0; i < items.size(); ++i) {
    const StepEvidence& item = items[i];
    const size_t n = i + 1;
    if (item.Kind == "manual") {
      ++counts.Manual;
      continue;
    }
    if (item.Kind == "diff") {
      if (item.Paths.empty()) {
        return base::Failf(
            "evidence {}: diff evidence requires paths for host verification — cite the files you "
            "changed",
            n);
      }
      if (!evidence::HasSuccessfulWrite(ledger, item.Paths) &&
          !PathsProvenInSession(ctx, item.Paths, true)) {
        return base::Failf(
            "evidence {}: diff paths have no matching successful writer receipt in this turn{}", n,
            ReceiptHint("files written this turn",
                        evidence::TouchedPaths(ledger, kHintPaths, true)));
      }
    } else if (item.Kind == "files") {
      if (item.Paths.empty()) {
        return base::Failf(
            "evidence {}: files evidence requires paths for host verification — cite the files "
            "you touched",
            n);
      }
      if (!evidence::HasSuccessfulReadOrWrite(ledger, item.Paths) &&
          !evidence::HasSuccessfulBashMentioningPaths(ledger, item.Paths) &&
          !PathsProvenInSession(ctx, item.Paths, false)) {
        return base::Failf(
            "evidence {}: file paths have no matching successful read/write receipt in this "
            "turn{}",
            n,
            ReceiptHint("files touched this turn",
                        evidence::TouchedPaths(ledger, kHintPaths, false)));
      }
    } else if (item.Kind == "review") {
      if (!evidence::HasCompletedReview(ledger)) {
        return base::Failf(
            "evidence {}: review evidence requires a completed review run in this turn; after a "
            "mutation, the review must be newer and cover the changed result",
            n);
      }
    } else if (item.Kind == "verification") {
      std::string command(base::TrimSpace(item.Command));
      if (command.empty()) {
        return base::Failf(
            "evidence {}: verification command is required for host verification — cite the "
            "command you ran in this session, or use kind \"files\", \"diff\", or \"manual\"",
            n);
      }
      if (!evidence::HasSuccessfulCommand(ledger, command) &&
          !CommandProvenInSession(ctx, command)) {
        if (evidence::HasFailedCommand(ledger, command)) {
          return base::Failf(
              "evidence {}: verification command {} ran but exited non-zero, so it can't prove "
              "the step; if the non-zero exit is itself the expected proof (e.g. a file is gone), "
              "re-run it so it succeeds (append \"|| true\") and sign off again",
              n, base::Quote(command));
        }
        return base::Failf(
            "evidence {}: verification command {} has no matching successful receipt — cite the "
            "command exactly as it ran in the session{}",
            n, base::Quote(command), AllCommandHints(ctx, ledger));
      }
      if (evidence::ClosedLoopExecutionFromContext(ctx) &&
          evidence::LatestSuccessfulMutationIndex(ledger) &&
          !evidence::BashCommandIsVerification(command)) {
        return base::Failf(
            "evidence {}: command {} ran successfully but is not a recognized closed-loop "
            "verification; do not cite an opaque command as verification. Use a project "
            "test/check/lint command, or for JavaScript syntax use node --check <file> (a "
            "read-only extraction pipeline ending in node --check also works). If this was only "
            "a visible/manual inspection, cite kind manual or files without a command, then rerun "
            "and cite a recognized verifier after any opaque mutation",
            n, base::Quote(command));
      }
    }
    ++counts.HostVerified;
  }
  return counts;
}

base::Result<int64_t> VerifyProjectChecks(const base::Context& ctx, const evidence::Ledger* ledger,
                                          const std::vector<StepEvidence>& items) {
  std::vector<instruction::VerifyCheck> checks = instruction::FromContext(ctx);
  if (checks.empty() || ledger == nullptr) return 0;
  std::optional<int64_t> anchor;
  for (const StepEvidence& item : items) {
    if (item.Kind != "diff" && item.Kind != "files") continue;
    std::optional<int64_t> index = evidence::LatestSuccessfulWriteIndex(ledger, item.Paths);
    if (index && (!anchor || *index > *anchor)) anchor = index;
  }
  if (!anchor) return 0;
  for (const instruction::VerifyCheck& check : checks) {
    std::string command(base::TrimSpace(check.Command));
    if (command.empty()) continue;
    if (evidence::HasSuccessfulCommandAfter(ledger, command, *anchor)) continue;
    std::string source(base::TrimSpace(check.SourcePath));
    if (source.empty()) source = "project memory";
    if (check.Line > 0) source += fmt::format(":{}", check.Line);
    return base::Failf(
        "project check {} from {} has no matching successful bash receipt after the latest "
        "matching write in this turn",
        base::Quote(command), source);
  }
  return static_cast<int64_t>(checks.size());
}

}  // namespace

std::string CompleteStep::Description() const {
  return "Record the evidence-backed completion of ONE step of an approved plan. Call it as you "
         "finish each step instead of silently moving on: it signs the step off with PROOF it is "
         "done — the verification you ran (command + result), a completed built-in review that "
         "is fresh for any later changes, the diff/files you changed, or a manual check. A "
         "completion with no evidence is REJECTED, so don't claim a step is done until you can "
         "show why. The host advances the task list for you when you sign off — it marks this "
         "step completed and moves the next to in_progress, so you don't need a separate "
         "todo_write to mark completions. Fields: `step` (which step — its title or number, "
         "matching the task list), `result` (what is now true/changed), `evidence` (≥1 item, "
         "each with `kind` = verification|review|diff|files|manual and a `summary`, plus "
         "optional `command`/`paths`, and `criterion_id` naming the acceptance criterion the "
         "proof satisfies), and optional `notes`.";
}

std::string CompleteStep::Schema() const {
  return R"({"type":"object","properties":{"step_id":{"type":"string","description":"PREFERRED: the stable step_id of the task-list item this completes, e.g. \"plan_step_02\". Unlike a title or a number it survives retitles, insertions, and reordering, so cite it whenever the item has one."},"step":{"type":"string","description":"Which plan step this completes — its title or number, matching the task list. Use only when the item has no step_id."},"step_index":{"type":"integer","minimum":1,"description":"Optional 1-based task-list item number. Use only when the item has no step_id; an index goes stale the moment a step is inserted above it."},"result":{"type":"string","description":"What is now true or changed as a result of finishing this step."},"evidence":{"type":"array","minItems":1,"description":"Proof the step is done. At least one item is required.","items":{"type":"object","properties":{"criterion_id":{"type":"string","description":"The acceptance criterion this proof satisfies, as the plan renders it (e.g. \"c2\" from \"accept [c2]: ...\"). Cite it whenever the step has criteria: a command succeeding is not the same as a criterion being met, and the host records the proof against the criterion you name."},"kind":{"type":"string","enum":["verification","review","diff","files","manual"],"description":"verification = a command/test was run (command REQUIRED); review = a built-in review run completed and, after changes, inspected the latest changed result (the verdict/findings still apply separately); diff = a concrete code change (paths REQUIRED); files = files created/edited/inspected (paths REQUIRED); manual = a manual check."},"summary":{"type":"string","description":"The evidence itself: the test result, what the diff does, or what was confirmed."},"command":{"type":"string","description":"REQUIRED for verification evidence: the command as it actually ran (e.g. \"go test ./...\") — it is checked against this session's real command history."},"paths":{"type":"array","items":{"type":"string"},"description":"REQUIRED for diff/files evidence: the files this evidence refers to, as the paths were passed to the tools that touched them."}},"required":["kind","summary"]}},"notes":{"type":"string","description":"Optional caveats, follow-ups, or anything deferred."}},"required":["result","evidence"]})";
}

bool CompleteStep::ProviderVisible(const base::Context& ctx) const {
  return !planmode::Active(ctx);
}

base::Result<std::string> CompleteStep::Execute(const base::Context& ctx,
                                                std::string_view args) const {
  StepArgs a;
  if (base::Result<void> read = ReadCallArgs(args, "completeStepArgs",
                                             [&](base::JsonObjectReader& r) {
                                               r.Str("step_id", a.StepId);
                                               r.Str("step", a.Step);
                                               r.Int("step_index", a.StepIndex);
                                               r.Str("result", a.Result);
                                               r.Records("evidence", a.Evidence, ReadEvidence);
                                               r.Str("notes", a.Notes);
                                             });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid args"));
  }
  std::string reference(base::TrimSpace(a.StepId));
  if (reference.empty() && a.StepIndex > 0) reference = std::to_string(a.StepIndex);
  if (reference.empty()) reference = std::string(base::TrimSpace(a.Step));
  if (reference.empty()) {
    return base::Failf(
        "step_id, step, or step_index is required — cite the task-list item you are completing, "
        "preferring its stable step_id");
  }
  if (a.StepIndex < 0) return base::Failf("step_index must be a positive 1-based task-list number");
  if (base::TrimSpace(a.Result).empty()) {
    return base::Failf("result is required — state what is now true after finishing this step");
  }
  if (a.Evidence.empty()) {
    return base::Failf(
        "at least one evidence item is required — don't mark a step complete without showing "
        "why it's done (run a check, cite the diff, or confirm manually)");
  }
  std::vector<std::string> kinds;
  for (size_t i = 0; i < a.Evidence.size(); ++i) {
    const StepEvidence& item = a.Evidence[i];
    if (!IsKind(item.Kind)) {
      return base::Failf("evidence {}: invalid kind {} (want verification|diff|files|manual)",
                         i + 1, base::Quote(item.Kind));
    }
    if (base::TrimSpace(item.Summary).empty()) {
      return base::Failf(
          "evidence {}: summary is required — the evidence is the summary, not just its kind",
          i + 1);
    }
    kinds.push_back(item.Kind);
  }
  if (std::vector<std::string> criteria = evidence::AcceptanceCriteriaFromContext(ctx);
      !criteria.empty()) {
    for (size_t i = 0; i < a.Evidence.size(); ++i) {
      std::string id(base::TrimSpace(a.Evidence[i].CriterionId));
      if (id.empty()) continue;
      bool known = false;
      for (const std::string& c : criteria) known = known || c == id;
      if (!known) {
        std::string joined;
        for (size_t k = 0; k < criteria.size(); ++k) joined += (k > 0 ? ", " : "") + criteria[k];
        return base::Failf(
            "evidence {}: criterion_id {} is not in the approved plan; cite one of: {}", i + 1,
            base::Quote(id), joined);
      }
    }
  }
  std::shared_ptr<evidence::Ledger> ledger = evidence::FromContext(ctx);
  base::Result<TodoCheck> todo = VerifyTodoStep(reference, CurrentList(ctx, ledger.get()));
  if (!todo) return base::Fail(todo.error());
  base::Result<EvidenceCounts> counts = VerifyStepEvidence(ctx, ledger.get(), a.Evidence);
  if (!counts) {
    if (todo->Match.Found && todo->Match.Status == "in_progress") {
      return base::Fail(base::WrapWithMessage(
          counts.error(),
          fmt::format("{}; todo {} {} remains in_progress — repair the evidence and retry this "
                      "step before moving on",
                      counts.error().Message(), todo->Match.Index,
                      base::Quote(todo->Match.Content))));
    }
    return base::Fail(counts.error());
  }
  base::Result<int64_t> checks = VerifyProjectChecks(ctx, ledger.get(), a.Evidence);
  if (!checks) return base::Fail(checks.error());

  std::string joined_kinds;
  for (size_t i = 0; i < kinds.size(); ++i) joined_kinds += (i > 0 ? ", " : "") + kinds[i];
  std::string notes;
  if (ledger) {
    notes += fmt::format(" Host evidence: host-verified {}, manual/unverified {}.",
                         counts->HostVerified, counts->Manual);
  }
  if (todo->HasList) {
    notes += fmt::format(" Todo step: todo-matched {} ({}).", todo->Match.Index,
                         base::Quote(todo->Match.Content));
  }
  if (*checks > 0) notes += fmt::format(" Project checks: project checks {}.", *checks);
  std::string closing;
  if (!todo->HasList) {
    closing = " The host advanced the task list; continue with the next step.";
  } else if (base::TrimSpace(todo->Match.Status) == "completed") {
    closing = " The matched todo was already completed; the task list is unchanged.";
  } else if (todo->Unfinished > 1) {
    closing = " The host advanced the task list; continue with the next step.";
  } else {
    closing =
        " All steps completed — the task list has no remaining steps; deliver a final summary "
        "and end the turn.";
  }
  return fmt::format("Step {} signed off with {} evidence item(s) [{}].{}{}",
                     base::Quote(reference), a.Evidence.size(), joined_kinds, notes, closing);
}

}  // namespace quillmar::tool::builtin
