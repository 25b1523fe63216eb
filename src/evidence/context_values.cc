#include "evidence/context_values.h"

#include <set>

namespace quillmar::evidence {

namespace {

const base::ContextKey<std::shared_ptr<Ledger>> kContextKey;
const base::ContextKey<SessionMessagesFunc> kSessionMessagesKey;
const base::ContextKey<bool> kClosedLoopKey;
const base::ContextKey<std::vector<TodoItem>> kTodoStateKey;
const base::ContextKey<std::vector<std::string>> kAcceptanceCriteriaKey;

}  // namespace

base::Context WithLedger(const base::Context& ctx, std::shared_ptr<Ledger> ledger) {
  return base::WithValue(ctx, kContextKey, std::move(ledger));
}

std::shared_ptr<Ledger> FromContext(const base::Context& ctx) {
  const auto* ledger = ctx.Value(kContextKey);
  return ledger ? *ledger : nullptr;
}

base::Context WithSessionMessages(const base::Context& ctx, SessionMessagesFunc snapshot) {
  return base::WithValue(ctx, kSessionMessagesKey, std::move(snapshot));
}

std::optional<std::vector<transcript::Message>> SessionMessagesFromContext(
    const base::Context& ctx) {
  const auto* snapshot = ctx.Value(kSessionMessagesKey);
  if (snapshot == nullptr || !*snapshot) return std::nullopt;
  return (*snapshot)();
}

base::Context WithClosedLoopExecution(const base::Context& ctx, bool closed_loop) {
  return base::WithValue(ctx, kClosedLoopKey, closed_loop);
}

bool ClosedLoopExecutionFromContext(const base::Context& ctx) {
  const bool* value = ctx.Value(kClosedLoopKey);
  return value != nullptr && *value;
}

base::Context WithTodoState(const base::Context& ctx, std::vector<TodoItem> todos) {
  return base::WithValue(ctx, kTodoStateKey, std::move(todos));
}

std::vector<TodoItem> TodoStateFromContext(const base::Context& ctx) {
  const auto* todos = ctx.Value(kTodoStateKey);
  return todos ? *todos : std::vector<TodoItem>{};
}

base::Context WithAcceptanceCriteria(const base::Context& ctx, std::vector<std::string> ids) {
  return base::WithValue(ctx, kAcceptanceCriteriaKey, std::move(ids));
}

std::vector<std::string> AcceptanceCriteriaFromContext(const base::Context& ctx) {
  const auto* ids = ctx.Value(kAcceptanceCriteriaKey);
  return ids ? *ids : std::vector<std::string>{};
}

bool PathsProvenInSession(const std::vector<transcript::Message>& transcript,
                          const std::vector<std::string>& paths, bool writes_only) {
  std::vector<std::string> wanted_list = NormalizePaths(paths);
  if (wanted_list.empty()) return false;
  std::set<std::string> wanted(wanted_list.begin(), wanted_list.end());
  std::set<std::string> failed;
  for (const transcript::Message& m : transcript) {
    if (m.Role == "tool" && !m.ToolCallId.empty() &&
        (m.Content.starts_with("error:") || m.Content.starts_with("blocked:"))) {
      failed.insert(m.ToolCallId);
    }
  }
  std::set<std::string> proven;
  for (const transcript::Message& m : transcript) {
    for (const transcript::ToolCall& call : m.ToolCalls) {
      if (failed.count(call.Id) > 0) continue;
      Receipt r = ReceiptFromToolCall(call.Name, call.Arguments, true, false);
      if (!(writes_only ? r.Write : (r.Read || r.Write))) continue;
      for (const std::string& p : NormalizePaths(r.Paths)) {
        if (wanted.count(p) > 0) proven.insert(p);
      }
    }
  }
  return proven.size() == wanted.size();
}

}  // namespace quillmar::evidence
