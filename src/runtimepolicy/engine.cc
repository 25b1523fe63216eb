#include "runtimepolicy/engine.h"

#include <algorithm>
#include <utility>

#include "runtimepolicy/guards.h"

namespace quillmar::runtimepolicy {

namespace {

std::vector<std::unique_ptr<Guard>> StandardGuards(const Constraints& constraints) {
  std::vector<std::unique_ptr<Guard>> guards;
  guards.push_back(std::make_unique<PlanGuard>());
  guards.push_back(std::make_unique<ConstraintGuard>(constraints));
  guards.push_back(std::make_unique<MutationDependencyGuard>(false));
  guards.push_back(std::make_unique<ContractPreconditionGuard>(false, false));
  guards.push_back(std::make_unique<OpaqueWriterGuard>());
  return guards;
}

bool IsWriterOrigin(std::string_view origin) {
  return origin == taskcontract::kReasonAuthPath || origin == taskcontract::kReasonDocsEdit ||
         origin == taskcontract::kReasonMultiFile || origin == taskcontract::kReasonDestructive ||
         origin == taskcontract::kReasonSchemaPath || origin == taskcontract::kReasonOpaqueWriter ||
         origin == taskcontract::kReasonProductionEdit;
}

// The file and folder targets the turn's writes charged duties on, and
// whether any of those writes was more than a documentation edit.
void ObservedWorkspaceWrites(const taskcontract::Contract& contract, CallContext& context) {
  context.PriorWriteTargets.clear();
  context.PriorProductionWrite = false;
  for (const taskcontract::Obligation& obligation : contract.Obligations) {
    if (!IsWriterOrigin(obligation.Origin)) continue;
    if (obligation.Origin != taskcontract::kReasonDocsEdit) context.PriorProductionWrite = true;
    for (const evidence::TargetKey& key : obligation.Targets) {
      if (!key.starts_with("file:") && !key.starts_with("dir:")) continue;
      if (std::find(context.PriorWriteTargets.begin(), context.PriorWriteTargets.end(), key) ==
          context.PriorWriteTargets.end()) {
        context.PriorWriteTargets.push_back(key);
      }
    }
  }
}

// Inherited policy only ever tightens the child's.
void Tighten(Constraints& constraints, const InheritedExecutionContext& inherited) {
  const Constraints& parent = inherited.Constraints;
  constraints.ForbidMutation = constraints.ForbidMutation || parent.ForbidMutation;
  constraints.ForbidTests = constraints.ForbidTests || parent.ForbidTests;
  constraints.ForbidExternal = constraints.ForbidExternal || parent.ForbidExternal;
  constraints.RequireFullVerification =
      constraints.RequireFullVerification || parent.RequireFullVerification;
  if (parent.PlanModeReadOnly || inherited.PlanReadOnly) {
    constraints.PlanModeReadOnly = true;
    constraints.ForbidMutation = true;
  }
  if (parent.PolicyFloor == taskcontract::kPolicyFloorDelivery) {
    constraints.PolicyFloor = taskcontract::kPolicyFloorDelivery;
  }
  if (constraints.AllowedChecks.empty()) constraints.AllowedChecks = parent.AllowedChecks;
}

}  // namespace

Constraints TurnConstraints(const base::Context& context, const TurnConstraintSource& source) {
  Constraints constraints;
  if (const Constraints* given = context.Value(kConstraintsKey)) {
    constraints = *given;
  } else {
    constraints = ParseConstraints(StripQuotedConstraints(source.TaskText));
    if (source.PlanMode) {
      constraints.PlanModeReadOnly = true;
      constraints.ForbidMutation = true;
    }
  }
  const InheritedExecutionContext* inherited = context.Value(kInheritKey);
  if (inherited == nullptr) inherited = source.AgentInherited;
  if (inherited != nullptr && !source.ReadOnlyExecutor) Tighten(constraints, *inherited);
  return constraints;
}

Engine::Engine(const runtimepolicy::Constraints& constraints)
    : Engine(constraints, StandardGuards(constraints)) {}

Engine::Engine(runtimepolicy::Constraints constraints, std::vector<std::unique_ptr<Guard>> guards)
    : constraints_(std::move(constraints)), guards_(std::move(guards)) {}

void Engine::Rebuild(const taskcontract::RebuildFacts& facts) {
  taskcontract::Contract rebuilt = taskcontract::Rebuild(facts);
  base::MutexLock lock(mu_);
  contract_ = std::move(rebuilt);
  seq_ = static_cast<int64_t>(facts.Receipts.size());
}

taskcontract::Contract Engine::Snapshot() const {
  base::MutexLock lock(mu_);
  return contract_;
}

GuardDecision Engine::BeforeTool(CallContext context) const {
  base::MutexLock lock(mu_);
  if (!context.HasTodo) {
    context.HasTodo =
        std::any_of(contract_.Obligations.begin(), contract_.Obligations.end(),
                    [](const taskcontract::Obligation& o) {
                      return o.Kind == taskcontract::kObligationTodo && !o.SatisfiedBy.empty();
                    }) ||
        std::any_of(contract_.Requirements.begin(), contract_.Requirements.end(),
                    [](const taskcontract::Requirement& r) { return !r.Id.empty(); });
  }
  if (!context.HasCriteria) {
    context.HasCriteria =
        std::any_of(contract_.Requirements.begin(), contract_.Requirements.end(),
                    [](const taskcontract::Requirement& r) { return r.Required; });
  }
  context.TestsForbidden = context.TestsForbidden || constraints_.ForbidTests;
  ObservedWorkspaceWrites(contract_, context);

  GuardDecision merged;
  for (const std::unique_ptr<Guard>& guard : guards_) {
    GuardDecision decision = guard->BeforeTool(context);
    // The strongest answer decides; among equally strong ones the earliest
    // message stands, since it comes from the guard with the clearer rule.
    if (decision.Action > merged.Action) {
      merged.Action = decision.Action;
      if (!decision.Message.empty()) merged.Message = decision.Message;
    } else if (decision.Action == merged.Action && merged.Message.empty()) {
      merged.Message = decision.Message;
    }
    merged.Preconditions.insert(merged.Preconditions.end(), decision.Preconditions.begin(),
                                decision.Preconditions.end());
    merged.Reasons.insert(merged.Reasons.end(), decision.Reasons.begin(), decision.Reasons.end());
  }
  return merged;
}

void Engine::Absorb(int64_t sequence, std::string_view workspace_root, bool tests_forbidden,
                    const evidence::Receipt& receipt) {
  contract_.AbsorbReceipt(sequence, workspace_root, tests_forbidden || constraints_.ForbidTests,
                          constraints_.RequireFullVerification, receipt);
}

void Engine::CommitReceipt(ResultContext context) {
  base::MutexLock lock(mu_);
  if (context.Seq == 0) {
    context.Seq = ++seq_;
  } else if (context.Seq > seq_) {
    seq_ = context.Seq;
  }
  Absorb(context.Seq, context.WorkspaceRoot, context.TestsForbidden, context.Receipt);
  for (const std::unique_ptr<Guard>& guard : guards_) {
    (void)guard->AfterTool(context);  // derived receipts are the guard's own business
  }
}

void Engine::SyncReceipts(const std::vector<evidence::Receipt>& receipts,
                          std::string_view workspace_root, bool tests_forbidden) {
  base::MutexLock lock(mu_);
  for (size_t i = 0; i < receipts.size(); ++i) {
    int64_t position = static_cast<int64_t>(i) + 1;
    if (position <= seq_) continue;  // absorbed before
    seq_ = position;
    Absorb(position, workspace_root, tests_forbidden, receipts[i]);
  }
}

StopDecision Engine::BeforeStop(const StopContext& context) const {
  base::MutexLock lock(mu_);
  StopDecision decision;
  decision.Disposition = contract_.Stop(context.Opts);
  decision.Advisory = contract_.AdvisoryGaps();
  for (const std::unique_ptr<Guard>& guard : guards_) {
    StopDecision answer = guard->BeforeStop(context);
    if (answer.Disposition > decision.Disposition) {
      decision.Disposition = answer.Disposition;
      decision.Message = std::move(answer.Message);
    }
  }
  return decision;
}

void Engine::NoteRecoveryAttempt() {
  base::MutexLock lock(mu_);
  contract_.NoteRecoveryAttempt();
}

}  // namespace quillmar::runtimepolicy
