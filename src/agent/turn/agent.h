// Agent: the engine of one conversation. It owns the transcript Session it
// works on, the services it calls (model provider, tool registry, event
// sink, gates, hooks, background jobs, write scheduler, workspace lease),
// its normalised configuration, and the state that lives for the task, for
// the conversation and for the current turn. Run executes one user turn.
//
// Between turns the session controller rewires services through the
// setters. While a turn runs, other tasks may touch only the atomic members
// (plan mode, language preferences, the active turn's creation time, the
// run sequence, cache and usage counters), the gate (behind its lock) and
// the conversation pointer (behind its lock); SetSession must not run while
// a turn runs, and Run is not re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/display/reliability.h"
#include "agent/sampling/neighbours.h"
#include "agent/sampling/prefix_shape.h"
#include "agent/sampling/request.h"
#include "agent/stream/stream_result.h"
#include "agent/stream/tool_hooks.h"
#include "agent/turn/events.h"
#include "agent/turn/interfaces.h"
#include "agent/turn/neighbours.h"
#include "agent/turn/options.h"
#include "agent/turn/pauses.h"
#include "agent/turn/turn_runtime.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/shared_mutex.h"
#include "base/thread_annotations.h"
#include "event/sink.h"
#include "evidence/ledger.h"
#include "provider/provider.h"
#include "session/session.h"
#include "tool/registry.h"
#include "transcript/usage.h"

namespace quillmar::agent::turn {

// The normalised configuration; fixed after Create.
struct AgentConfig {
  int64_t MaxSteps = 0;
  std::string MaxStepsKey;
  int64_t ReasoningByteLimit = 0;
  int64_t MaxOutputTokens = 0;
  double Temperature = 0;
  std::string UsageSource;
  std::string ModelRef;
  std::string WorkspaceId;
  std::string ClassifierTaskText;
  std::string WriteWorkspaceRoot;
  int64_t SubagentDepth = 0;
  int64_t MaxSubagentDepth = 0;
  int64_t ContextWindow = 0;
  double CompactRatio = 0;
  int64_t RecentKeep = 0;
  std::string ArchiveDir;
  int KeepPolicy = 0;
  bool LegacyAnchorSafetyGate = false;
  bool StrictAlternatingRoles = false;
  bool RequireVisibleFinal = false;
  turn::ContinuationPolicy ContinuationPolicy = ContinuationPolicy::kNone;
  bool ReadOnlyExecution = false;
  bool PlannerMcpExecution = false;
  turn::TaskBudget TaskBudget;
  std::string HomeDir;
  std::string StateRoot;
  std::string MissingReasoningWarnStateDir;
  bool WriteAccessExpandable = false;
};

// Delivery checkpoint of a task scope.
struct DeliveryCheckpoint {
  std::string ScopeId;
  bool CriteriaEstablished = false;
  bool WorkObserved = false;
  bool MutationObserved = false;
  bool PendingMutation = false;
};

struct RepeatFailure {
  int64_t Count = 0;
  std::string ErrorClass;
  std::vector<std::string> Paths;
  bool StateRecheck = false;
};

// What the controller arranges before a turn and Run consumes.
struct PendingTurn {
  bool PreserveEvidence = false;
  bool FinalReadinessRecovery = false;
  bool FinalReadinessRecoveryPrepared = false;
  std::function<void(TurnRuntime&)> ForkRestore;
};

// The delivery scope a caller runs a turn in.
struct DeliveryExecutionScope {
  std::string Id;
  std::string TaskText;
};
base::Context WithDeliveryExecutionScope(const base::Context& ctx, DeliveryExecutionScope scope);

// The continuation policy the controller sets for a turn (while a goal is
// active); it overrides the agent's own.
base::Context WithContinuationPolicy(const base::Context& ctx, ContinuationPolicy policy);

// The user images of a turn's message, carried by the controller.
base::Context WithUserImages(const base::Context& ctx, std::vector<std::string> images);

class Agent : public Runner {
 public:
  // Never fails; see the Options fields for the normalisation.
  static std::shared_ptr<Agent> Create(provider::ProviderPtr provider,
                                       std::shared_ptr<tool::Registry> tools,
                                       std::shared_ptr<session::Session> session,
                                       std::shared_ptr<event::Sink> sink, Options options);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  ~Agent() override;

  // One user turn.
  [[nodiscard]] base::Result<void> Run(const base::Context& ctx, std::string_view input) override;

  // ---- services and preferences ------------------------------------------
  void SetPlanMode(bool on) { plan_mode_.store(on); }
  bool PlanMode() const { return plan_mode_.load(); }
  void SetTools(std::shared_ptr<tool::Registry> tools) { tools_ = std::move(tools); }
  const std::shared_ptr<tool::Registry>& Tools() const { return tools_; }
  void SetReasoningLanguage(std::string_view preference);
  void SetResponseLanguage(std::string_view preference);
  std::string ReasoningLanguage() const;
  std::string ResponseLanguage() const;
  void SetGate(std::shared_ptr<turn::Gate> gate);
  // The gate as it stands now.
  std::shared_ptr<turn::Gate> GateSnapshot() const;
  void SetRecoveryGate(std::shared_ptr<turn::RecoveryGate> gate) {
    recovery_gate_ = std::move(gate);
  }
  const std::shared_ptr<turn::RecoveryGate>& RecoveryGate() const { return recovery_gate_; }
  void SetRecoveryIdentity(std::string_view agent_id, std::string_view task_id);
  void SetAsker(std::shared_ptr<turn::Asker> asker) { asker_ = std::move(asker); }
  const std::shared_ptr<turn::Asker>& Asker() const { return asker_; }
  // No sink installs the discarding one.
  void SetSink(std::shared_ptr<event::Sink> sink);
  const std::shared_ptr<event::Sink>& Sink() const { return sink_; }
  const provider::ProviderPtr& Provider() const { return provider_; }
  const std::shared_ptr<stream::ToolHooks>& Hooks() const { return hooks_; }
  // Replaces the neighbours; empty slots get their neutral forms.
  void SetNeighbours(const Neighbours& neighbours);
  const Neighbours& TurnNeighbours() const { return neighbours_; }
  // The context manager and request interceptors of request building.
  void SetContextPreparer(std::shared_ptr<sampling::ContextPreparer> preparer);
  void SetRequestInterceptors(std::shared_ptr<sampling::RequestInterceptors> interceptors) {
    interceptors_ = std::move(interceptors);
  }
  void SetOutputAdmission(std::shared_ptr<sampling::OutputAdmission> admission) {
    admission_ = std::move(admission);
  }

  // ---- readings -------------------------------------------------------------
  const AgentConfig& Config() const { return config_; }
  const base::Clock& Clock() const { return *clock_; }
  transcript::Usage LastUsage() const;
  // Cache-hit and cache-miss prompt tokens since the conversation was set.
  std::pair<int64_t, int64_t> SessionCache() const;
  int64_t ContextWindow() const { return config_.ContextWindow; }
  double CompactRatio() const { return config_.CompactRatio; }
  std::string SessionPath() const;
  display::ReliabilityCounters& Reliability() { return reliability_; }
  evidence::Ledger* TaskLedger() { return ledger_.get(); }
  PendingTurn& Pending() { return pending_; }
  // Unix milliseconds of the running turn's user message; 0 when idle.
  int64_t ActiveTurnCreatedAt() const { return active_turn_created_at_.load(); }
  uint64_t RunSequence() const { return run_seq_.load(); }
  const std::string& RecoveryTaskId() const { return recovery_task_id_; }

  // ---- the conversation ---------------------------------------------------------
  std::shared_ptr<session::Session> Session() const;
  // Switches the conversation and resets what belonged to the old one.
  void SetSession(std::shared_ptr<session::Session> session);

  // ---- what the turn's neighbours use --------------------------------------------
  // text wrapped in the turn's language blocks.
  std::string WithTurnPreferences(std::string_view text) const;
  // Appends a host message: a user-role message of origin "host" with text
  // wrapped in the language blocks.
  void AppendHostMessage(std::string_view text);
  // The job manager (or its absence) and the plan-mode flag for tools.
  base::Context WithAgentContext(const base::Context& ctx) const;
  // Whether the turn must close its loop: a delivery scope, a plan contract,
  // the delivery floor, or a binding obligation of the turn's engine.
  bool ClosedLoopActive() const;
  // Claims the parent's write paths against background sub-agents for a
  // writing call; a do-nothing release when no claim is due.
  [[nodiscard]] base::Result<std::function<void()>> ReserveParentWrite(const tool::Tool* tool,
                                                                       std::string_view args,
                                                                       bool skip);
  // How a call's arguments map to write paths; set by the write
  // coordination, which knows the tools' argument forms.
  void SetParentWriteReservation(
      std::function<base::Result<WritePathSet>(std::string_view root, std::string_view tool,
                                               std::string_view args)>
          reservation) {
    parent_write_reservation_ = std::move(reservation);
  }
  // The turn running now, or null between turns.
  TurnRuntime* CurrentTurn() { return turn_.get(); }
  // The provider-visible tool schemas of a request in ctx.
  std::vector<transcript::ToolSchema> ProviderToolSchemas(const base::Context& ctx) const;
  // The round's request, prepared and frozen.
  [[nodiscard]] base::Result<provider::Request> PrepareSamplingRequest(const base::Context& ctx);
  // One attempt of a round: prepares, streams and frames it with
  // "stream_attempt" events; the sampling recovery builds on it.
  stream::StreamResult StreamOneAttempt(const base::Context& ctx, TurnRuntime& turn, int step,
                                        int64_t attempt);
  // Whether the host may send the model back to work in ctx.
  bool HostContinuationEnabled(const base::Context& ctx) const;
  // Emits the "turn_phase" event of name.
  void EmitTurnPhase(std::string_view name);

 private:
  Agent() = default;

  // Turn set-up: resets the turn, settles evidence and scope, derives the
  // constraints and engine, and appends the user message.
  void BeginRunTurn(const base::Context& ctx, std::string_view input,
                    const PinnedRevision& revision);
  [[nodiscard]] base::Result<void> RunToolLoop(const base::Context& ctx);
  // (continue, error)
  std::pair<bool, base::Error> HandleToolRound(const base::Context& ctx, TurnRuntime& turn,
                                               int64_t step, const stream::StreamResult& result);
  std::pair<bool, base::Error> HandleFinalResponse(const base::Context& ctx, TurnRuntime& turn,
                                                   const stream::StreamResult& result);
  std::vector<std::string> UnavailableContextualToolCalls(
      const base::Context& ctx, const std::vector<transcript::ToolCall>& calls) const;
  base::Error LimitPause(const TurnRuntime& turn) const;
  // The calls of a finalization round do not run: each is answered with a
  // refusal and the turn ends with the round's pause.
  std::optional<base::Error> StopUnexecutedBoundaryCalls(
      TurnRuntime& turn, const std::vector<transcript::ToolCall>& calls, bool boundary_finalizer);
  void EmitNotice(std::string_view code, event::Level level, std::string text,
                  std::string detail = {});
  void EmitFinishReasonNotice(const std::optional<transcript::Usage>& usage);
  void EmitStreamInterruptNotice(const base::Error& err);
  void RecordTruncatedToolResults(const std::vector<transcript::ToolCall>& calls);
  void RecordStreamUsage(const transcript::Usage& usage);

  // ---- configuration and services -------------------------------------------
  AgentConfig config_;
  const base::Clock* clock_ = nullptr;
  provider::ProviderPtr provider_;
  std::shared_ptr<tool::Registry> tools_;
  std::shared_ptr<event::Sink> sink_;
  std::optional<transcript::Pricing> pricing_;
  // Guards gate_.
  mutable base::SharedMutex gate_mu_;
  std::shared_ptr<turn::Gate> gate_ GUARDED_BY(gate_mu_);
  std::shared_ptr<turn::RecoveryGate> recovery_gate_;
  std::shared_ptr<turn::Asker> asker_;
  std::shared_ptr<stream::ToolHooks> hooks_;
  std::shared_ptr<jobs::Manager> jobs_;
  std::shared_ptr<SubagentScheduler> write_scheduler_;
  std::shared_ptr<workspacelease::Owner> workspace_lease_;
  std::function<base::Result<WritePathSet>(std::string_view, std::string_view, std::string_view)>
      parent_write_reservation_;
  std::shared_ptr<sampling::ContextPreparer> context_preparer_;
  std::shared_ptr<sampling::RequestInterceptors> interceptors_;
  std::shared_ptr<sampling::OutputAdmission> admission_;
  Neighbours neighbours_;

  // ---- the conversation --------------------------------------------------------
  // Guards conversation_.
  mutable base::Mutex conversation_mu_;
  std::shared_ptr<session::Session> conversation_ GUARDED_BY(conversation_mu_);
  // Guards session_path_ and cache_state_.
  mutable base::Mutex compaction_mu_;
  std::string session_path_ GUARDED_BY(compaction_mu_);
  std::string cache_state_ GUARDED_BY(compaction_mu_) = "unknown";
  std::atomic<int64_t> cache_hit_{0};
  std::atomic<int64_t> cache_miss_{0};
  // Guards last_usage_.
  mutable base::Mutex usage_mu_;
  transcript::Usage last_usage_ GUARDED_BY(usage_mu_);
  sampling::StrongProjection strong_projection_;
  sampling::PrefixShape last_prefix_shape_;
  bool have_last_prefix_shape_ = false;

  // ---- preferences and flags --------------------------------------------------------
  std::atomic<bool> plan_mode_{false};
  // Guards both language preferences.
  mutable base::Mutex language_mu_;
  std::string response_language_ GUARDED_BY(language_mu_) = "auto";
  std::string reasoning_language_ GUARDED_BY(language_mu_) = "auto";
  bool executor_handoff_guard_ = true;
  display::ReliabilityCounters reliability_;

  // ---- recovery identity --------------------------------------------------------
  std::string recovery_agent_id_;
  std::string recovery_task_id_;
  std::atomic<uint64_t> run_seq_{0};

  // ---- the task (survives turns) ---------------------------------------------------
  std::string scope_id_;
  DeliveryCheckpoint checkpoint_;
  std::unique_ptr<evidence::Ledger> ledger_;
  RunBudget task_budget_;
  std::map<std::string, RepeatFailure> repeat_failures_;
  std::string repeat_scope_;
  std::vector<std::string> project_checks_;
  std::optional<runtimepolicy::InheritedExecutionContext> inherited_exec_;
  bool has_plan_contract_ = false;

  // ---- the turn ----------------------------------------------------------------------
  std::unique_ptr<TurnRuntime> turn_;
  PendingTurn pending_;
  std::atomic<int64_t> active_turn_created_at_{0};
};

}  // namespace quillmar::agent::turn
