#include "planmode/policy.h"

#include <fmt/format.h>

#include "base/text.h"
#include "tool/capabilities.h"

namespace quillmar::planmode {
namespace {

const base::ContextKey<bool> kActiveKey;

}  // namespace

PlanModeRequest RequestFor(const tool::Tool& tool, std::string_view name, std::string_view args) {
  PlanModeRequest request{
      .Name = std::string(name), .ReadOnly = tool.ReadOnly(), .Args = std::string(args)};
  if (const auto* classifier = tool::As<tool::PlanModeClassifier>(tool)) {
    request.Safety = classifier->PlanModeSafe() ? Safety::kPlanSafe : Safety::kPlanUnsafe;
  }
  return request;
}

Decision Policy::Decide(const PlanModeRequest& request) const {
  if (request.Safety != Safety::kPlanUnsafe) return {};
  std::string_view name = base::TrimSpace(request.Name);
  if (name == "complete_step") {
    return Decision{true,
                    "blocked: complete_step is only available after plan approval. While "
                    "planning, keep task state with todo_write and present the plan for user "
                    "approval."};
  }
  return Decision{true, fmt::format("blocked: {} is not available during the planning workflow. "
                                    "Finish or exit Plan mode before calling it.",
                                    base::Quote(name))};
}

base::Context WithActive(const base::Context& ctx, bool active) {
  return base::WithValue(ctx, kActiveKey, active);
}

bool Active(const base::Context& ctx) {
  const bool* active = ctx.Value(kActiveKey);
  return active != nullptr && *active;
}

}  // namespace quillmar::planmode
