// The five guards of the runtime policy engine, asked in this order before
// every tool call: plan mode stays read-only, the user's constraints hold, a
// failed mutation stops the work that depends on it, risky writes need a
// todo list and acceptance criteria first, and tools of unknown effects need
// a person's approval. Each is an immutable value; only BeforeTool has rules.
#pragma once

#include <string>
#include <string_view>

#include "runtimepolicy/constraints.h"
#include "runtimepolicy/engine.h"

namespace quillmar::runtimepolicy {

// A guard whose only rules are before a tool call.
class CallGuard : public Guard {
 public:
  std::vector<evidence::Receipt> AfterTool(const ResultContext&) const override { return {}; }
  StopDecision BeforeStop(const StopContext&) const override { return {}; }
};

// Refuses calls that change state while plan mode is on.
class PlanGuard : public CallGuard {
 public:
  GuardDecision BeforeTool(const CallContext& context) const override;
};

// Enforces the user's constraints: no mutation, nothing that leaves the
// machine, no verification, or only the allowed checks.
class ConstraintGuard : public CallGuard {
 public:
  explicit ConstraintGuard(runtimepolicy::Constraints constraints)
      : constraints_(std::move(constraints)) {}
  GuardDecision BeforeTool(const CallContext& context) const override;

 private:
  const runtimepolicy::Constraints constraints_;
};

// Once a mutation of the batch failed, refuses the mutations and
// verifications after it.
class MutationDependencyGuard : public CallGuard {
 public:
  explicit MutationDependencyGuard(bool blocked) : blocked_(blocked) {}
  GuardDecision BeforeTool(const CallContext& context) const override;

 private:
  const bool blocked_;
};

// Demands a todo list and acceptance criteria before writes whose class
// requires them, and before a production write widens the turn to a second
// file.
class ContractPreconditionGuard : public CallGuard {
 public:
  ContractPreconditionGuard(bool has_todo, bool has_criteria)
      : has_todo_(has_todo), has_criteria_(has_criteria) {}
  GuardDecision BeforeTool(const CallContext& context) const override;

 private:
  const bool has_todo_;
  const bool has_criteria_;
};

// Holds back tools whose effects are unknown: asks a person when one can be
// asked, refuses otherwise. Shell commands are judged by the other guards.
class OpaqueWriterGuard : public CallGuard {
 public:
  GuardDecision BeforeTool(const CallContext& context) const override;
};

// The shell command of a "bash" or "shell" call, trimmed; "" for any other
// tool or undecodable arguments.
std::string BashCommand(std::string_view tool_name, std::string_view args);

// Whether the call may change state beyond this machine: its effects say
// so, the tool is named for pushing, publishing or deploying, or its shell
// command does. A command's own classification decides where it has one;
// a part of the line whose effects are unknown (a nested shell, xargs, a
// build tool) counts when one of its words is a push, publish or deploy
// action, or it drives a cluster (kubectl, helm).
bool IsExternalCall(const CallContext& context);

}  // namespace quillmar::runtimepolicy
