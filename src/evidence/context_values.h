// Values that tools reach through a call's context: the run's ledger, a
// snapshot of the transcript, the closed-loop delivery flag, the canonical
// todo list and the turn's acceptance criteria. The tool pipeline attaches
// them; tools and sub-agent tools read them. A reader answers empty when the
// context holds nothing under its key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "evidence/ledger.h"
#include "evidence/records.h"
#include "transcript/message.h"

namespace quillmar::evidence {

using SessionMessagesFunc = std::function<std::vector<transcript::Message>()>;

// A child context that carries the run's ledger.
base::Context WithLedger(const base::Context& ctx, std::shared_ptr<Ledger> ledger);
// The ledger the context carries; null when none.
std::shared_ptr<Ledger> FromContext(const base::Context& ctx);

// A child context that carries a function returning the transcript so far.
base::Context WithSessionMessages(const base::Context& ctx, SessionMessagesFunc snapshot);
// The transcript snapshot; nullopt without a snapshot function.
std::optional<std::vector<transcript::Message>> SessionMessagesFromContext(
    const base::Context& ctx);

// A child context that says whether the run delivers in a closed loop.
base::Context WithClosedLoopExecution(const base::Context& ctx, bool closed_loop);
// The closed-loop flag; false when the context carries none.
bool ClosedLoopExecutionFromContext(const base::Context& ctx);

// A child context that carries the canonical todo list.
base::Context WithTodoState(const base::Context& ctx, std::vector<TodoItem> todos);
// The canonical todo list; empty when the context carries none.
std::vector<TodoItem> TodoStateFromContext(const base::Context& ctx);

// A child context that carries the ids of the turn's acceptance criteria.
base::Context WithAcceptanceCriteria(const base::Context& ctx, std::vector<std::string> ids);
// The acceptance criteria ids; empty when the context carries none.
std::vector<std::string> AcceptanceCriteriaFromContext(const base::Context& ctx);

// Whether every named path was read or written (writes only: written) by a
// tool call of the transcript that did not fail.
bool PathsProvenInSession(const std::vector<transcript::Message>& transcript,
                          const std::vector<std::string>& paths, bool writes_only);

}  // namespace quillmar::evidence
