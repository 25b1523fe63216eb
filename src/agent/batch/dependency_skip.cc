#include "agent/batch/dependency_skip.h"

#include "evidence/effects.h"
#include "evidence/verification.h"

namespace quillmar::agent::batch {

bool DispatchClassIsStale(const std::optional<tool::CallClass>& scheduled,
                          const std::optional<tool::CallClass>& current) {
  if (!scheduled || scheduled->Generation.empty() || !current) return false;
  return current->Generation != scheduled->Generation ||
         current->ReadOnly != scheduled->ReadOnly ||
         current->ParallelSafe != scheduled->ParallelSafe;
}

std::optional<BarrierCause> MutationFailureCause(const FinishedCall& call) {
  if (call.ErrMsg.empty() && !call.Blocked) return std::nullopt;
  evidence::ToolEffects effects = evidence::ClassifyToolCall(call.Name, call.Args, call.ReadOnly);
  if (!effects.StateMutation) return std::nullopt;
  return BarrierCause{
      .CallId = call.CallId,
      .ToolName = call.Name,
      .StateMutation = effects.StateMutation,
      .WorkspaceMutation = effects.WorkspaceMutation,
      .ContentMutation = effects.ContentMutation,
      .RepositoryMutation = effects.RepositoryMutation,
      .ClassificationKnown = call.ResolvedToOne && effects.Known,
      .Reason = effects.Reason,
      .BlockingPhase = call.Blocked ? "blocked" : "failed",
  };
}

bool StaticallySkippable(const PendingCall& call) {
  if (!call.ResolvedToOne || call.ResolvesPerCall) return false;
  if (call.Name == "bash") {
    std::optional<std::string> command = evidence::BashCommandFromArgs(call.Args);
    if (command && evidence::BashCommandIsVerification(*command)) return true;
  }
  return evidence::ClassifyToolCall(call.Name, call.Args, call.ReadOnly).StateMutation;
}

std::string DependencySkipText(const BarrierCause* cause) {
  if (cause == nullptr) {
    return "blocked: skipped because an earlier modification failed or was blocked in this tool "
           "batch. Fix or re-run the failed change first; verification was not executed.";
  }
  std::string reason =
      cause->Reason.empty() ? "state mutation whose effects cannot be proven read-only" : cause->Reason;
  return "blocked: skipped because an earlier modification (" + reason + ") " +
         (cause->BlockingPhase == "blocked" ? "was blocked" : "failed") +
         " in this tool batch. Fix or re-run the failed change first; verification was not "
         "executed.";
}

void MutationBarrier::Clear() {
  base::MutexLock lock(mu_);
  cause_.reset();
}

bool MutationBarrier::SetOnce(BarrierCause cause) {
  base::MutexLock lock(mu_);
  if (cause_) return false;
  cause_ = std::make_shared<const BarrierCause>(std::move(cause));
  return true;
}

std::shared_ptr<const BarrierCause> MutationBarrier::Load() const {
  base::MutexLock lock(mu_);
  return cause_;
}

}  // namespace quillmar::agent::batch
