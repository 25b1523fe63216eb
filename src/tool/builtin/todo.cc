#include "tool/builtin/todo.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <vector>

#include "base/text.h"
#include "evidence/context_values.h"
#include "evidence/queries.h"
#include "evidence/todos.h"
#include "tool/call_arguments.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using evidence::TodoItem;
using evidence::TodoList;

base::Result<void> ReadTodoItem(const nlohmann::json& value, std::string_view raw, TodoItem& out) {
  base::JsonObjectReader r(value, raw, "todoItem", CallArgRules());
  r.Str("content", out.Content);
  r.Str("status", out.Status);
  r.Str("activeForm", out.ActiveForm);
  r.Int("level", out.Level);
  r.Str("step_id", out.StepId);
  return r.Status();
}

// The list the new one is compared with: the newest accepted list of this
// turn, else the host's current list, else none.
TodoList Baseline(const base::Context& ctx) {
  std::shared_ptr<evidence::Ledger> ledger = evidence::FromContext(ctx);
  if (std::optional<TodoList> latest = evidence::LatestTodos(ledger.get());
      latest && !latest->empty()) {
    return *std::move(latest);
  }
  return evidence::TodoStateFromContext(ctx);
}

TodoList WithTrimmedStepIds(TodoList list) {
  for (TodoItem& item : list) item.StepId = std::string(base::TrimSpace(item.StepId));
  return list;
}

// The first item whose step id is id; none for an empty id.
std::optional<size_t> FindStepId(std::string_view id, const TodoList& list) {
  id = base::TrimSpace(id);
  if (id.empty()) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].StepId == id) return i;
  }
  return std::nullopt;
}

base::Result<void> VerifyUniqueStepIds(const TodoList& list) {
  std::map<std::string, size_t, std::less<>> claimed;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string id(base::TrimSpace(list[i].StepId));
    if (id.empty()) continue;
    auto [it, fresh] = claimed.emplace(id, i);
    if (!fresh) {
      return base::Failf(
          "todo {} {} reuses step_id {}, already claimed by todo {}; give a new item its own id",
          i + 1, base::Quote(list[i].Content), base::Quote(id), it->second + 1);
    }
  }
  return {};
}

base::Result<void> VerifyCurrentContinuity(const TodoList& baseline, const TodoList& next) {
  if (baseline.empty()) return {};
  if (next.empty()) {
    return base::Failf(
        "current todo cannot be cleared while the plan is active; get host approval to replace "
        "the plan");
  }
  for (size_t i = 0; i < baseline.size(); ++i) {
    if (base::TrimSpace(baseline[i].Status) != "in_progress") continue;
    std::optional<evidence::TodoStepMatch> match = evidence::MatchTodoIdentity(baseline[i], next);
    if (!match) {
      return base::Failf(
          "current todo {} {} cannot be removed or replaced while it is in_progress; mark it "
          "completed or get host approval to replace the plan",
          i + 1, base::Quote(baseline[i].Content));
    }
    const std::string& sent = next[static_cast<size_t>(match->Index - 1)].Status;
    if (sent.empty() || sent == "pending") {
      return base::Failf(
          "current todo {} {} cannot move back to pending; keep it in_progress, mark it "
          "completed, or get host approval to replace the plan",
          i + 1, base::Quote(baseline[i].Content));
    }
  }
  return {};
}

base::Result<void> VerifyStepIdsPreserved(const TodoList& baseline, const TodoList& next) {
  for (const TodoItem& old : baseline) {
    std::string id(base::TrimSpace(old.StepId));
    if (id.empty() || FindStepId(id, next)) continue;
    std::optional<evidence::TodoStepMatch> match = evidence::MatchTodoIdentity(old, next);
    if (!match) continue;
    const TodoItem& found = next[static_cast<size_t>(match->Index - 1)];
    if (!found.StepId.empty()) continue;
    return base::Failf(
        "todo {} {} dropped its step_id {}; re-send it with step_id {} so its completion stays "
        "attached across retitles and reordering",
        match->Index, base::Quote(found.Content), base::Quote(id), base::Quote(id));
  }
  return {};
}

base::Result<void> VerifyCompletedPositions(const TodoList& baseline, const TodoList& next) {
  if (baseline.empty()) return {};
  for (size_t i = 0; i < next.size(); ++i) {
    if (next[i].Status != "completed") continue;
    std::optional<evidence::TodoStepMatch> match = evidence::MatchTodoIdentity(next[i], baseline);
    if (!match || match->Index != static_cast<int64_t>(i) + 1) {
      return base::Failf(
          "completed todo {} {} cannot be inserted, duplicated, or reordered; preserve the "
          "completed prefix",
          i + 1, base::Quote(next[i].Content));
    }
  }
  if (!evidence::IncompleteTodos(baseline).empty() &&
      !evidence::PreservesCompletedTodoPositions(baseline, next)) {
    return base::Failf(
        "completed task history cannot be removed, changed, or reordered while the plan is "
        "active; preserve every completed item at its original position");
  }
  return {};
}

}  // namespace

std::string TodoWrite::Description() const {
  return "Record and update a structured task list for the current work. Send the COMPLETE list "
         "every call — it replaces the previous one. Use it to plan multi-step work and show "
         "progress: keep exactly one item in_progress at a time, and flip an item to completed "
         "the moment it's done (don't batch completions). Skip it for trivial single-step tasks. "
         "The list is two-level: a `level` 0 item is a PHASE (a milestone) and the `level` 1 "
         "items after it are its concrete sub-steps; omit `level` (0) for a flat list. Each item "
         "has `content` (imperative, e.g. \"Add the parser\"), `status` "
         "(pending|in_progress|completed), `activeForm` (present-continuous shown while in "
         "progress, e.g. \"Adding the parser\"), optional `level` (0 phase | 1 sub-step), and "
         "`step_id` — an item's stable identity. COPY `step_id` VERBATIM for every item that "
         "already has one: it is how a completion stays attached to its step when you retitle "
         "it, insert a step above it, or reorder the list. Give a new item a fresh unique id "
         "(e.g. \"plan_step_07\"); never reuse or renumber an existing one.";
}

std::string TodoWrite::Schema() const {
  return R"({"type":"object","properties":{"todos":{"type":"array","description":"The complete task list, in order. Replaces any previous list.","items":{"type":"object","properties":{"content":{"type":"string","description":"Imperative description of the task."},"status":{"type":"string","enum":["pending","in_progress","completed"],"description":"Task state. Keep at most one in_progress."},"activeForm":{"type":"string","description":"Present-continuous form shown while the task is in progress (e.g. \"Running tests\")."},"level":{"type":"integer","enum":[0,1],"description":"Nesting level: 0 = phase/milestone, 1 = a sub-step of the phase above it. Omit for a flat list."},"step_id":{"type":"string","description":"Stable identity for this item, e.g. \"plan_step_02\". Copy it verbatim from the item's previous entry so completions stay attached across retitles, insertions, and reordering; use a fresh unique id for a genuinely new item."}},"required":["content","status"]}}},"required":["todos"]})";
}

base::Result<std::string> TodoWrite::Execute(const base::Context& ctx,
                                             std::string_view args) const {
  TodoList todos;
  if (base::Result<void> read =
          ReadCallArgs(args, "todoWriteArgs",
                       [&](base::JsonObjectReader& r) { r.Records("todos", todos, ReadTodoItem); });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid args"));
  }
  int completed = 0;
  int in_progress = 0;
  int pending = 0;
  for (size_t i = 0; i < todos.size(); ++i) {
    const TodoItem& item = todos[i];
    if (item.Content.empty()) return base::Failf("todo {}: content is required", i + 1);
    if (item.Level != 0 && item.Level != 1) {
      return base::Failf("todo {}: invalid level {} (want 0 phase | 1 sub-step)", i + 1,
                         item.Level);
    }
    if (item.Status.empty() || item.Status == "pending") {
      ++pending;
    } else if (item.Status == "completed") {
      ++completed;
    } else if (item.Status == "in_progress") {
      ++in_progress;
    } else {
      return base::Failf("todo {}: invalid status {} (want pending|in_progress|completed)", i + 1,
                         base::Quote(item.Status));
    }
  }
  const TodoList next = WithTrimmedStepIds(todos);
  if (base::Result<void> serial = evidence::ValidateSerialTodos(next); !serial)
    return base::Fail(serial.error());
  if (base::Result<void> unique = VerifyUniqueStepIds(todos); !unique)
    return base::Fail(unique.error());
  const TodoList baseline = Baseline(ctx);
  if (!HasPlanReplacementAuthorization(ctx)) {
    if (base::Result<void> r = VerifyCurrentContinuity(baseline, next); !r)
      return base::Fail(r.error());
    if (base::Result<void> r = VerifyStepIdsPreserved(baseline, next); !r)
      return base::Fail(r.error());
  }
  if (base::Result<void> r = VerifyCompletedPositions(baseline, next); !r)
    return base::Fail(r.error());
  return fmt::format("Todos updated: {} total — {} completed, {} in progress, {} pending.",
                     todos.size(), completed, in_progress, pending);
}

}  // namespace quillmar::tool::builtin
