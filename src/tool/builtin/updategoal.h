// "update_goal": the model reports at the end of a goal turn whether the
// work goes on, is complete or is blocked on the user. The report goes to the
// goal-turn recorder of the call's context, which decides what to keep; an
// account of a completed goal stays in the call's arguments, where the
// completion report reads it.
#pragma once

#include <string>
#include <string_view>

#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class UpdateGoal : public Tool, public ContextualTool, public PlanModeClassifier {
 public:
  std::string Description() const override;
  // The recorder's answer, for "complete" with a sentence on the account.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "update_goal"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  // Only inside a goal turn (a recorder in the context).
  bool ProviderVisible(const base::Context& ctx) const override;
  bool PlanModeSafe() const override { return true; }
};

}  // namespace quillmar::tool::builtin
