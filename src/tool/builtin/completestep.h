// "complete_step": the model signs off one step of its task list as done,
// with evidence. The sign-off is checked, not taken on trust: the step must
// be the item in progress (or one already completed), each piece of
// evidence must be backed by the session's receipts or, failing that, by
// the tool calls of the transcript, cited acceptance criteria must belong to
// the approved plan, and declared project checks must have run after the
// latest change the evidence rests on. The tool changes nothing itself; the
// agent advances the task list when the call succeeds.
#pragma once

#include <string>
#include <string_view>

#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class CompleteStep : public Tool, public ContextualTool, public PlanModeClassifier {
 public:
  std::string Description() const override;
  // "Step ... signed off with N evidence item(s) [...]..." or what is missing.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "complete_step"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  // Hidden while a plan is being made.
  bool ProviderVisible(const base::Context& ctx) const override;
  bool PlanModeSafe() const override { return false; }
};

}  // namespace quillmar::tool::builtin
