#include "agent/turn/call_context.h"

#include "base/text.h"
#include "planmode/policy.h"

namespace quillmar::agent::turn {

namespace {
const base::ContextKey<CallValues> kCallValuesKey;
const base::ContextKey<std::string> kParentSessionKey;
const base::ContextKey<int64_t> kSubagentDepthKey;
}  // namespace

base::Context WithCallContext(const base::Context& ctx, std::string parent_id,
                              std::shared_ptr<event::Sink> sink,
                              std::shared_ptr<turn::Asker> asker, bool plan_mode) {
  base::Context out = planmode::WithActive(ctx, plan_mode);
  return base::WithValue(out, kCallValuesKey,
                         CallValues{.ParentId = std::move(parent_id),
                                    .Sink = std::move(sink),
                                    .Asker = std::move(asker),
                                    .PlanMode = plan_mode});
}

bool CallContext(const base::Context& ctx, CallValues* values) {
  const CallValues* stored = ctx.Value(kCallValuesKey);
  if (values) *values = stored ? *stored : CallValues{};
  return stored != nullptr;
}

bool PlanModeFromContext(const base::Context& ctx) {
  const CallValues* stored = ctx.Value(kCallValuesKey);
  return stored != nullptr && stored->PlanMode;
}

base::Context WithParentSession(const base::Context& ctx, std::string_view path) {
  return base::WithValue(ctx, kParentSessionKey, std::string(base::TrimSpace(path)));
}

std::string ParentSession(const base::Context& ctx) {
  const std::string* path = ctx.Value(kParentSessionKey);
  return path ? std::string(base::TrimSpace(*path)) : std::string();
}

base::Context WithSubagentDepth(const base::Context& ctx, int64_t depth) {
  return base::WithValue(ctx, kSubagentDepthKey, depth);
}

int64_t SubagentDepth(const base::Context& ctx) {
  const int64_t* depth = ctx.Value(kSubagentDepthKey);
  return depth && *depth > 0 ? *depth : 0;
}

}  // namespace quillmar::agent::turn
