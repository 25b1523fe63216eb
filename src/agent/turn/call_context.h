// Values a tool execution finds in its context: the call being executed
// (sub-agents it starts use it as their parent), the sink and asker of the
// running agent, whether plan mode was on; and the parent session and
// nesting depth the sub-agent runner stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "event/sink.h"

namespace quillmar::agent::turn {

class Asker;

struct CallValues {
  std::string ParentId;
  std::shared_ptr<event::Sink> Sink;
  std::shared_ptr<turn::Asker> Asker;
  bool PlanMode = false;
};

// ctx carrying the call values and the plan-mode flag tools read.
base::Context WithCallContext(const base::Context& ctx, std::string parent_id,
                              std::shared_ptr<event::Sink> sink,
                              std::shared_ptr<turn::Asker> asker, bool plan_mode);
// The stored values and true; empty values and false when none are stored.
bool CallContext(const base::Context& ctx, CallValues* values);
// The plan-mode flag of the call; false when none is stored.
bool PlanModeFromContext(const base::Context& ctx);

base::Context WithParentSession(const base::Context& ctx, std::string_view path);
// The trimmed parent session path; empty when none.
std::string ParentSession(const base::Context& ctx);

base::Context WithSubagentDepth(const base::Context& ctx, int64_t depth);
// The stored depth; 0 when none or negative.
int64_t SubagentDepth(const base::Context& ctx);

}  // namespace quillmar::agent::turn
