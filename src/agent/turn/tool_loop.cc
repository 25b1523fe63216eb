// The tool loop: each step applies at most one queued steer, asks the model
// for one response, records it, and then runs its tool calls or judges it
// as a final answer, until the turn completes, pauses or fails.
#include <fmt/format.h>

#include "agent/sampling/prefix_shape.h"
#include "agent/stream/interrupted_display.h"
#include "agent/turn/agent.h"
#include "base/text.h"
#include "i18n/language.h"
#include "i18n/messages.h"
#include "provider/failures.h"
#include "tool/capabilities.h"

namespace quillmar::agent::turn {

namespace {

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

constexpr std::string_view kSteerPreamble =
    "[Mid-turn steer queued by the user. Do not treat this as a new task; use it only as "
    "additional guidance for the current task after completing the current step.]\n";

constexpr std::string_view kEmptyFinalInstruction =
    "The previous assistant response finished without any visible answer text. Continue the same "
    "task now and provide a concise visible answer to the user. Do not send reasoning only.";

constexpr std::string_view kExecutorHandoffInstruction =
    "You are already in the executor phase. The planner's read-only limitations do not apply to "
    "you.\n\nThe tool schema is still attached to this executor request. Do not invent that MCP "
    "servers or tools are unavailable; only report an unavailable tool after a real tool call or "
    "host error proves it.\n\nDo not answer as the planner and do not ask how to trigger the "
    "executor.\nUse your available tools now to carry out the task. If carrying out the planner's "
    "instructions requires a user-owned choice or review, call the ask tool with concrete options "
    "and wait for its tool result; do not ask in prose, and do not claim the user answered unless "
    "an actual ask tool result or a new user message says so. If a write or command is blocked by "
    "permissions or workspace boundaries, state that specific blocker and ask for the needed "
    "approval/path.";

constexpr std::string_view kRecoveryLimitInstruction =
    "Auto recovery has reached its limit for this turn. Do not call any more tools. Summarize what "
    "was completed, what failed, and what the user should do next. The user can continue in the "
    "next message.";

constexpr std::string_view kTruncatedToolResult =
    "error: tool was not executed because the model output reached its length limit; regenerate "
    "complete arguments";

}  // namespace

base::Error Agent::LimitPause(const TurnRuntime& turn) const {
  if (turn.LandCause.Kind == "task_budget") {
    return base::Make<TaskBudgetPause>(turn.LandCause.Axis, turn.LandCause.Detail);
  }
  return base::Make<MaxStepsPause>(turn.RunMaxSteps, turn.RunMaxStepsKey);
}

void Agent::EmitFinishReasonNotice(const std::optional<transcript::Usage>& usage) {
  if (!usage) return;
  const i18n::Messages& messages = i18n::Current();
  std::string text;
  if (usage->FinishReason == "length") {
    text = messages.FinishReasonLength;
  } else if (usage->FinishReason == "content_filter") {
    text = messages.FinishReasonContentFilter;
  } else if (usage->FinishReason == "repetition_truncation") {
    text = messages.FinishReasonRepetition;
  } else {
    return;
  }
  EmitNotice("", event::Level::kWarn, std::move(text));
}

void Agent::EmitStreamInterruptNotice(const base::Error& err) {
  const std::string reason = provider::StreamInterruptReason(err);
  const i18n::Messages& messages = i18n::Current();
  if (reason == "idle_timeout") {
    EmitNotice("stream_idle_timeout", event::Level::kWarn, messages.StreamInterruptedIdleTimeout);
  } else if (reason == "premature_eof") {
    EmitNotice("stream_premature_eof", event::Level::kWarn,
               messages.StreamInterruptedPrematureEof);
  } else if (reason == "connection_reset") {
    EmitNotice("stream_connection_reset", event::Level::kWarn,
               messages.StreamInterruptedConnectionReset);
  }
}

void Agent::RecordTruncatedToolResults(const std::vector<transcript::ToolCall>& calls) {
  std::shared_ptr<session::Session> session = Session();
  for (const transcript::ToolCall& call : calls) {
    transcript::Message result;
    result.Role = transcript::kRoleTool;
    result.ToolCallId = call.Id;
    result.Name = call.Name;
    result.Content = std::string(kTruncatedToolResult);
    result.ToolRunState = std::string(transcript::kToolRunNotStarted);
    if (session) session->Add(result);
    event::Event ev;
    ev.Kind = event::Kind::kToolResult;
    ev.Tool.ID = call.Id;
    ev.Tool.Name = call.Name;
    ev.Tool.Args = call.Arguments;
    ev.Tool.Output = result.Content;
    ev.Tool.Err = "truncated tool arguments";
    sink_->Emit(ev);
  }
}

std::optional<base::Error> Agent::StopUnexecutedBoundaryCalls(
    TurnRuntime& turn, const std::vector<transcript::ToolCall>& calls, bool boundary_finalizer) {
  std::string refusal;
  base::Error pause;
  if (turn.GraceRound && !boundary_finalizer) {
    refusal = "blocked: the tool-call round budget is exhausted; no more tools will run in this turn";
    pause = LimitPause(turn);
  } else if (turn.RecoveryGraceRound) {
    if (auto* episodes = dynamic_cast<RecoveryEpisodeControl*>(recovery_gate_.get())) {
      (void)episodes->ConsumeFinalization(recovery_task_id_);
    }
    refusal =
        "blocked: Auto recovery already paused this turn. Do not call tools; the user will "
        "continue in the next message.";
    pause = base::Make<RecoveryPauseError>();
  } else {
    return std::nullopt;
  }
  // No call of the round runs, and each still gets its one result, so the
  // transcript stays well formed for the next request.
  std::shared_ptr<session::Session> session = Session();
  for (const transcript::ToolCall& call : calls) {
    transcript::Message blocked;
    blocked.Role = transcript::kRoleTool;
    blocked.ToolCallId = call.Id;
    blocked.Name = call.Name;
    blocked.Content = refusal;
    if (session) session->Add(blocked);
  }
  return pause;
}

std::vector<std::string> Agent::UnavailableContextualToolCalls(
    const base::Context& ctx, const std::vector<transcript::ToolCall>& calls) const {
  std::vector<std::string> names;
  if (calls.empty() || !tools_) return names;
  for (const transcript::ToolCall& call : calls) {
    tool::NameResolution resolved = tools_->ResolveCall(call.Name);
    if (!resolved.Tool || !resolved.Candidates.empty()) continue;
    const auto* contextual = dynamic_cast<const tool::ContextualTool*>(resolved.Tool.get());
    if (contextual == nullptr || contextual->ProviderVisible(ctx)) continue;
    if (std::find(names.begin(), names.end(), resolved.Name) == names.end()) {
      names.push_back(resolved.Name);
    }
  }
  return names;
}

base::Result<void> Agent::RunToolLoop(const base::Context& turn_ctx) {
  const base::Context ctx = WithAgentContext(turn_ctx);
  TurnRuntime& turn = *turn_;
  std::shared_ptr<session::Session> session = Session();
  int64_t step = 0;
  int64_t truncated_rounds = 0;
  for (;;) {
    // The step limit.
    const bool may_step = turn.RunMaxSteps <= 0 || step < turn.RunMaxSteps || turn.GraceRound ||
                          turn.RecoveryGraceRound ||
                          neighbours_.IncompleteReads->HasPending(turn);
    if (!may_step) return base::Fail(LimitPause(turn));

    // At most one queued steer.
    if (std::optional<QueuedSteer> steer = neighbours_.Steering->ConsumeSteer(ctx)) {
      if (steer->Loaded) {
        transcript::Message message;
        message.Role = transcript::kRoleUser;
        message.Origin = transcript::kOriginUser;
        message.Content = WithTurnPreferences(std::string(kSteerPreamble) + steer->Text);
        message.RawContent = steer->Text;
        if (session) session->Add(message);
        event::Event ev;
        ev.Kind = event::Kind::kSteer;
        ev.Text = steer->Text;
        ev.ItemId = steer->ItemId;
        sink_->Emit(ev);
      } else if (!steer->ItemId.empty()) {
        neighbours_.Steering->RecordUnappliedSteer(steer->ItemId, "(body load failed)");
      }
    }

    // The prefix fingerprint of this round.
    // A shared snapshot: reading the system prompt copies no message.
    const session::SharedSnapshot transcript =
        session ? session->SharedSnapshotWithVersion() : session::SharedSnapshot{};
    const sampling::PrefixShape current =
        sampling::CaptureShape(sampling::SystemPrompt(transcript.Messages.Span()),
                               ProviderToolSchemas(ctx), transcript.RewriteVersion);
    const sampling::PrefixShape previous = have_last_prefix_shape_ ? last_prefix_shape_ : current;
    const std::vector<std::string> rewrite_reasons =
        session ? session->DrainContentRewriteReasons() : std::vector<std::string>{};

    const int sample_step = static_cast<int>(step + 1);
    stream::StreamResult result =
        neighbours_.SamplingRecovery
            ? neighbours_.SamplingRecovery->StreamWithSamplingRecovery(ctx, *this, turn,
                                                                       sample_step)
            : StreamOneAttempt(ctx, turn, sample_step, 1);
    const event::CacheDiagnostics diagnostics =
        sampling::CompareShape(result.Usage, rewrite_reasons, previous, current);

    if (result.Err) {
      neighbours_.UsageReporter->EmitTurnUsage(ctx, *this, turn, result.Usage, diagnostics);
      neighbours_.RunBoundaries->ObserveRunBudget(*this, turn, result.Usage);
      EmitFinishReasonNotice(result.Usage);
      if (session) {
        stream::RecordInterruptedDisplay(*session, result.Text, result.Reasoning,
                                         result.StreamedCalls, /*pending=*/true,
                                         turn.WorkDurationMs ? turn.WorkDurationMs() : 1);
      }
      EmitStreamInterruptNotice(result.Err);
      return base::Fail(result.Err);
    }

    last_prefix_shape_ = current;
    have_last_prefix_shape_ = true;
    neighbours_.UsageReporter->EmitTurnUsage(ctx, *this, turn, result.Usage, diagnostics);
    neighbours_.RunBoundaries->ObserveRunBudget(*this, turn, result.Usage);
    EmitFinishReasonNotice(result.Usage);

    transcript::Message assistant;
    assistant.Role = transcript::kRoleAssistant;
    assistant.Content = result.Text;
    assistant.ReasoningContent = result.Reasoning;
    assistant.ReasoningSignature = result.Meta.Signature;
    assistant.ReasoningId = result.Meta.ReasoningId;
    assistant.ReasoningStatus = result.Meta.ReasoningStatus;
    assistant.ReasoningState = result.Meta.ReasoningState;
    assistant.ThinkingBlocks = result.Meta.ThinkingBlocks;
    assistant.ToolCalls = result.Calls;
    assistant.ResponsesItems = result.ResponsesItems;
    assistant.ServerSearch = result.ServerSearch;
    assistant.WorkDurationMs = turn.WorkDurationMs ? turn.WorkDurationMs() : 1;
    if (session) session->Add(assistant);

    if (!result.Calls.empty()) {
      if (result.Usage && result.Usage->FinishReason == "length") {
        RecordTruncatedToolResults(result.Calls);
        if (++truncated_rounds > 3) {
          return base::Failf("tool arguments remained truncated after three recovery rounds");
        }
      } else {
        auto [go_on, err] = HandleToolRound(ctx, turn, step, result);
        if (!go_on) return err ? base::Result<void>(base::Fail(err)) : base::Result<void>();
        truncated_rounds = 0;
      }
    } else {
      auto [go_on, err] = HandleFinalResponse(ctx, turn, result);
      if (!go_on) return err ? base::Result<void>(base::Fail(err)) : base::Result<void>();
    }
    ++step;
  }
}

std::pair<bool, base::Error> Agent::HandleToolRound(const base::Context& ctx, TurnRuntime& turn,
                                                    int64_t step,
                                                    const stream::StreamResult& result) {
  turn.Terminal.EmptyFinalBlocks = 0;
  turn.UsedAnyTool = true;
  const std::vector<std::string> unavailable = UnavailableContextualToolCalls(ctx, result.Calls);
  std::shared_ptr<session::Session> session = Session();
  if (!unavailable.empty() && turn.Terminal.ContextToolRepairs > 0) {
    const std::string names = JoinNames(unavailable);
    for (const transcript::ToolCall& call : result.Calls) {
      transcript::Message blocked;
      blocked.Role = transcript::kRoleTool;
      blocked.ToolCallId = call.Id;
      blocked.Name = call.Name;
      blocked.Content =
          "blocked: context-unavailable tools were called again after the repair instruction: " +
          names;
      if (session) session->Add(blocked);
    }
    auto err = std::make_shared<CompletionUncertainError>();
    err->Cause = "context_tool_repeat";
    err->Detail = names;
    return {false, base::Error(err)};
  }
  const bool boundary_finalizer =
      neighbours_.TurnFinalizers->AllowsBoundaryTurnFinalizer(*this, turn, result.Calls);
  if (std::optional<base::Error> stop =
          StopUnexecutedBoundaryCalls(turn, result.Calls, boundary_finalizer)) {
    return {false, *stop};
  }
  const int64_t ledger_length = ledger_ ? ledger_->Len() : 0;
  base::Result<BatchResult> batch =
      neighbours_.Batch->ExecuteBatch(ctx, *this, turn, result.Calls);
  if (!batch) return {false, batch.error()};
  if (auto decided = neighbours_.IncompleteReads->ResolveToolRoundBoundary(ctx, *this, turn)) {
    return *decided;
  }
  if (neighbours_.TurnFinalizers->SuccessfulTurnFinalizer(*this, turn, result.Calls)) {
    return {false, {}};
  }
  if (boundary_finalizer) return {false, LimitPause(turn)};
  if (!unavailable.empty()) {
    ++turn.Terminal.ContextToolRepairs;
    AppendHostMessage(fmt::format(
        "The following tools are unavailable in the current workflow phase: {}. Do not call them "
        "again. Respond to the user's request with visible answer text now; call a different tool "
        "only if it is still needed to complete the request.",
        JoinNames(unavailable)));
  }
  neighbours_.TodoContinuation->TrackTodoProgress(ctx, *this, turn, ledger_length);

  if (batch->RecoveryStopped && !turn.RecoveryGraceRound) {
    turn.RecoveryGraceRound = true;
    if (auto* episodes = dynamic_cast<RecoveryEpisodeControl*>(recovery_gate_.get())) {
      episodes->MarkFinalizationOffered(recovery_task_id_);
    }
    AppendHostMessage(kRecoveryLimitInstruction);
    return {true, {}};
  }
  const BudgetExhaustion exhausted = neighbours_.RunBoundaries->TaskBudgetExceeded(ctx, *this);
  const bool read_pending = neighbours_.IncompleteReads->HasPending(turn);
  if (!exhausted.Axis.empty() && read_pending) {
    auto err = std::make_shared<IncompleteReadError>();
    err->Reason = fmt::format(
        "the {} budget ended while a required read_file continuation was still pending: {}",
        exhausted.Axis, exhausted.Detail);
    return {false, base::Error(err)};
  }
  if (!exhausted.Axis.empty()) {
    // The finalization round: one more step past the limit to land the work.
    turn.GraceRound = true;
    turn.LandCause = {.Kind = "task_budget", .Axis = exhausted.Axis, .Detail = exhausted.Detail};
  } else if (!read_pending && turn.RunMaxSteps > 0 && step + 1 >= turn.RunMaxSteps) {
    turn.GraceRound = true;
    turn.LandCause = {.Kind = "max_steps",
                      .Detail = fmt::format("budget ({}={}) exhausted: one grace round to finalize",
                                            turn.RunMaxStepsKey, turn.RunMaxSteps)};
  }
  return {true, {}};
}

std::pair<bool, base::Error> Agent::HandleFinalResponse(const base::Context& ctx,
                                                        TurnRuntime& turn,
                                                        const stream::StreamResult& result) {
  base::Result<std::optional<FinalBlock>> blocked =
      neighbours_.IncompleteReads->BlockFinal(ctx, *this, turn);
  if (!blocked) return {false, blocked.error()};
  if (blocked.value()) {
    AppendHostMessage(blocked.value()->Instruction);
    EmitNotice("continuation_required", event::Level::kWarn,
               i18n::Current().IncompleteReadFinishBlocked,
               "final answer blocked pending read continuation");
    return {true, {}};
  }
  if (turn.RecoveryGraceRound) {
    if (auto* episodes = dynamic_cast<RecoveryEpisodeControl*>(recovery_gate_.get())) {
      (void)episodes->ConsumeFinalization(recovery_task_id_);
    }
    return {false, base::Make<RecoveryPauseError>()};
  }
  const ReadinessCheck check =
      neighbours_.FinalReadiness->FinalReadinessCheckFor(ctx, *this, turn, result.Text);
  if (turn.GraceRound) return {false, LimitPause(turn)};
  if (!check.Reason.empty() && neighbours_.FinalReadiness->ReadinessPauseActive(check)) {
    pending_.FinalReadinessRecovery = true;
    neighbours_.FinalReadiness->PersistFinalReadinessRecovery(*this, check.Missing);
    auto err = std::make_shared<FinalReadinessError>();
    err->Attempts = 1;
    err->Reason = check.Reason;
    err->Missing = check.Missing;
    if (!check.NotContinuable && check.MissingActionEvidence <= 0 && check.MissingMutation <= 0 &&
        check.MissingCapabilities <= 0) {
      err->ContinuationClass = check.HighConfidenceGaps ? "high_confidence"
                               : check.GenericGaps      ? "generic"
                                                        : "";
    }
    err->ProgressKey = check.ProgressSignature;
    return {false, base::Error(err)};
  }
  if (base::TrimSpace(result.Text).empty() && config_.RequireVisibleFinal) {
    if (++turn.Terminal.EmptyFinalBlocks >= 3) {
      return {false, base::Errorf("model finished without a visible final answer {} times",
                                  turn.Terminal.EmptyFinalBlocks)};
    }
    const std::string finish =
        result.Usage && !result.Usage->FinishReason.empty() ? result.Usage->FinishReason
                                                            : "unknown";
    EmitNotice("empty_final", event::Level::kInfo, i18n::Current().EmptyFinal,
               fmt::format("empty final answer blocked: {} returned no visible answer text "
                           "(finish={}, reasoning={} chars); retrying",
                           provider_ ? provider_->Name() : "", finish, result.Reasoning.size()));
    AppendHostMessage(kEmptyFinalInstruction);
    return {true, {}};
  }
  if (HostContinuationEnabled(ctx) && turn.ExecutorHandoff && !turn.UsedAnyTool &&
      turn.Terminal.HandoffNudges < 1 &&
      !neighbours_.TurnFinalizers->ExecutorHandoffAllowsTextOnly(turn.Input, result.Text)) {
    ++turn.Terminal.HandoffNudges;
    EmitNotice("executor_handoff", event::Level::kInfo, i18n::Current().ExecutorHandoff,
               "executor answered without taking any action; nudging it to use its tools");
    AppendHostMessage(kExecutorHandoffInstruction);
    return {true, {}};
  }
  if (neighbours_.TodoContinuation->ContinueStandardTodo(ctx, *this, turn)) return {true, {}};
  neighbours_.TurnShadows->EmitTurnShadows(ctx, *this, turn);
  if (neighbours_.Steering->CloseSteerIntakeIfIdle()) return {false, {}};
  return {true, {}};
}

}  // namespace quillmar::agent::turn
