// Turn entry: everything Run does before the tool loop starts, and the
// clean-up that runs on every way out.
#include <exception>
#include <vector>

#include "agent/display/background_evidence.h"
#include "agent/display/turn_context.h"
#include "agent/sampling/request.h"
#include "agent/turn/agent.h"
#include "base/text.h"
#include "evidence/progress_signature.h"
#include "workspacelease/owner.h"

namespace quillmar::agent::turn {

std::optional<DeliveryExecutionScope> DeliveryScopeFrom(const base::Context& ctx);

namespace {

const base::ContextKey<std::vector<std::string>> kUserImagesKey;

// Runs the registered clean-ups on every return, the last registered
// first, each with the error the turn returns.
class Cleanups {
 public:
  explicit Cleanups(const base::Error* outcome) : outcome_(outcome) {}
  ~Cleanups() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)(*outcome_);
  }
  void Add(std::function<void(const base::Error&)> step) { steps_.push_back(std::move(step)); }

 private:
  const base::Error* outcome_;
  std::vector<std::function<void(const base::Error&)>> steps_;
};

}  // namespace

base::Context WithUserImages(const base::Context& ctx, std::vector<std::string> images) {
  return base::WithValue(ctx, kUserImagesKey, std::move(images));
}

base::Result<void> Agent::Run(const base::Context& call_ctx, std::string_view input) {
  base::Error outcome;
  {
    Cleanups cleanups(&outcome);
    try {
      base::Context ctx = call_ctx;
      if (base::Result<void> prepared =
              neighbours_.ProtocolRecovery->PrepareProtocolRecovery(ctx, *this);
          !prepared) {
        return prepared;
      }
      neighbours_.ProtocolRecovery->RestoreProtocolProjection(*this);
      ctx = sampling::WithProviderCacheSession(ctx, SessionPath(), Session().get());
      const int64_t max_steps = config_.MaxSteps;
      const std::string max_steps_key = config_.MaxStepsKey;
      run_seq_.fetch_add(1);

      if (workspace_lease_) {
        workspace_lease_->BeginRun();
        cleanups.Add([lease = workspace_lease_](const base::Error&) { lease->EndRun(); });
      }
      const base::MonoTime started = clock_->Monotonic();
      const base::Clock* clock = clock_;
      auto work_duration_ms = [clock, started] {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               clock->Monotonic() - started)
                               .count();
        return ms <= 0 ? int64_t{1} : ms;
      };
      std::shared_ptr<Steering> steering = neighbours_.Steering;
      cleanups.Add([steering](const base::Error&) { steering->FlushSteerQueue(); });
      steering->OpenSteerIntake();
      cleanups.Add([this](const base::Error& err) {
        if (!err) display::CommitBackgroundEvidence(ledger_.get(), jobs_.get());
      });
      if (DeliveryScopeFrom(ctx)) {
        cleanups.Add([this, ctx](const base::Error& err) {
          neighbours_.FinalReadiness->UpdateDeliveryCheckpoint(ctx, *this, err);
        });
      }
      cleanups.Add([this](const base::Error&) { active_turn_created_at_.store(0); });

      if (base::Result<void> started_hook = neighbours_.ExtensionHooks->RunStartHook(ctx, *this);
          !started_hook) {
        if (pending_.FinalReadinessRecoveryPrepared) {
          pending_.PreserveEvidence = false;
          pending_.FinalReadinessRecovery = true;
          pending_.FinalReadinessRecoveryPrepared = false;
        }
        neighbours_.PinnedContext->DiscardStagedPinnedContext();
        outcome = started_hook.error();
        return started_hook;
      }
      base::Result<PinnedRevision> revision =
          neighbours_.PinnedContext->PreparePinnedRevision(ctx, *this);
      if (!revision) {
        outcome = revision.error();
        return base::Fail(outcome);
      }

      BeginRunTurn(ctx, input, revision.value());
      if (pending_.ForkRestore) pending_.ForkRestore(*turn_);
      turn_->RunMaxSteps = max_steps;
      turn_->RunMaxStepsKey = max_steps_key;
      turn_->WorkDurationMs = work_duration_ms;

      ctx = base::WithValue(ctx, runtimepolicy::kConstraintsKey, turn_->Constraints);
      ctx = base::WithValue(
          ctx, runtimepolicy::kInheritKey,
          runtimepolicy::InheritedExecutionContext{
              .Constraints = turn_->Constraints,
              .PlanReadOnly = PlanMode() || config_.ReadOnlyExecution,
              .GoalScopeId = scope_id_,
          });
      base::Result<void> looped = RunToolLoop(ctx);
      if (!looped) outcome = looped.error();
      return looped;
    } catch (const std::exception& e) {
      // A sink, tool or provider that throws on the turn's task ends this
      // turn with an error; the process and the agent stay usable.
      outcome = base::Errorf("turn: unexpected exception: {}", e.what());
    } catch (...) {
      outcome = base::New("turn: unexpected exception");
    }
  }
  return base::Fail(outcome);
}

void Agent::BeginRunTurn(const base::Context& ctx, std::string_view input,
                         const PinnedRevision& revision) {
  const std::string raw = display::RawUserInput(ctx, input);
  turn_ = std::make_unique<TurnRuntime>();
  TurnRuntime& turn = *turn_;
  turn.Progress = evidence::NewProgressTracker();

  const std::optional<DeliveryExecutionScope> scope = DeliveryScopeFrom(ctx);
  const auto [preserve, recovery] = neighbours_.FinalReadiness->BeginFinalReadinessRecovery(*this);
  turn.ReadinessRecovered = recovery;

  if (ledger_) {
    if (preserve || (scope && scope->Id == scope_id_)) {
      ledger_->ResetBackgroundLeases();
    } else {
      // A new task: its evidence and spend start again; the scope, the
      // checkpoint, the repeat failures and the budget's limit stay.
      ledger_->Reset();
      task_budget_ = {};
    }
  }
  if (scope) {
    scope_id_ = scope->Id;
  } else if (!preserve) {
    scope_id_.clear();
  }
  turn.DeliveryScopeActive = scope.has_value();
  if (scope && checkpoint_.ScopeId != scope->Id) checkpoint_ = {.ScopeId = scope->Id};
  display::LeasePendingBackgroundEvidence(ctx, ledger_.get(), jobs_.get(), PlanMode());

  bool todo_written = false;
  if (ledger_) {
    for (const evidence::Receipt& receipt : ledger_->Receipts()) {
      if (receipt.Success && receipt.ToolName == "todo_write") todo_written = true;
    }
  }
  turn.DeliveryCriteriaEstablished =
      neighbours_.TodoContinuation->HasIncompleteCanonicalCriteria(*this) || todo_written ||
      (scope && checkpoint_.CriteriaEstablished);

  turn.TurnInput = config_.ClassifierTaskText;
  if (scope && !base::TrimSpace(scope->TaskText).empty()) {
    turn.TurnInput = scope->TaskText;
  } else if (base::TrimSpace(turn.TurnInput).empty()) {
    turn.TurnInput = raw;
  }
  turn.RecoveryTaskSummary = std::string(base::TrimSpace(turn.TurnInput));

  const runtimepolicy::InheritedExecutionContext* agent_inherited =
      inherited_exec_ ? &*inherited_exec_ : nullptr;
  turn.Constraints = runtimepolicy::TurnConstraints(
      ctx, runtimepolicy::TurnConstraintSource{.TaskText = turn.TurnInput,
                                               .PlanMode = PlanMode(),
                                               .AgentInherited = agent_inherited,
                                               .ReadOnlyExecutor = config_.ReadOnlyExecution});
  turn.Engine = std::make_shared<runtimepolicy::Engine>(turn.Constraints);
  {
    taskcontract::RebuildFacts facts;
    facts.ProjectChecks = project_checks_;
    if (ledger_) facts.Receipts = ledger_->Receipts();
    facts.TestsForbidden = turn.Constraints.ForbidTests;
    facts.RequireFullVerification = turn.Constraints.RequireFullVerification;
    facts.WorkspaceRoot = config_.WriteWorkspaceRoot;
    turn.Engine->Rebuild(facts);
  }
  neighbours_.ProtocolRecovery->EnsureUnreplayableHistoryRecovery(*this);

  const std::string block = neighbours_.PinnedContext->InterruptedRecoveryBlock(*this);
  const std::string text = block.empty() ? std::string(input) : block + "\n\n" + std::string(input);

  if (!scope || scope->Id != repeat_scope_) {
    repeat_failures_.clear();
  } else {
    std::erase_if(repeat_failures_, [](const auto& entry) { return !entry.second.StateRecheck; });
  }
  repeat_scope_ = scope ? scope->Id : std::string();

  event::Event started;
  started.Kind = event::Kind::kTurnStarted;
  sink_->Emit(started);
  EmitTurnPhase("working");

  const std::string content = WithTurnPreferences(text);
  const int64_t created_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch())
          .count();
  active_turn_created_at_.store(created_at);

  transcript::Message user;
  user.Role = transcript::kRoleUser;
  user.Origin = display::InputMessageOrigin(ctx);
  user.Content = content;
  user.RawContent = raw.empty() ? turn.TurnInput : raw;
  if (const std::vector<std::string>* images = ctx.Value(kUserImagesKey)) user.Images = *images;
  user.VisionSummary = display::VisionSummaryFromContext(ctx);
  user.CreatedAt = created_at;
  std::vector<transcript::Message> batch = revision.Leading;
  batch.push_back(std::move(user));
  if (std::shared_ptr<session::Session> session = Session()) session->AddBatch(batch);
  neighbours_.PinnedContext->CommitPinnedRevision(revision);

  turn.ExecutorHandoff =
      executor_handoff_guard_ && content.find("Quillmar executor handoff") != std::string::npos;
  turn.Input = content;
  turn.Budget = {.Started = clock_->Monotonic()};
  std::tie(turn.TodoProgress, turn.TrackingTodoProgress) =
      neighbours_.TodoContinuation->CanonicalTodoProgress(*this);
  if (ledger_) {
    for (const evidence::Receipt& receipt : ledger_->Receipts()) {
      if (!receipt.Success) continue;
      std::string signature = evidence::ProgressReceiptSignature(receipt);
      if (!signature.empty()) turn.SeenTodoProgress.insert(std::move(signature));
    }
  }
}

}  // namespace quillmar::agent::turn
