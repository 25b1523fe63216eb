// The parts of a turn that other work fills in: the tool batch, sampling
// attempts and retries, the final readiness check, steering, todo
// continuation, the incomplete-read guard, turn finalizers and run
// boundaries, usage accounting, turn shadows, extension start hooks, the
// pinned context and protocol recovery. Each is a small interface whose
// methods answer "no objection" or pass through by default, so the turn
// runs end to end before its neighbours exist, and each later piece
// replaces one interface without touching the loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/stream/stream_result.h"
#include "base/context.h"
#include "base/result.h"
#include "event/cache_diagnostics.h"
#include "transcript/message.h"
#include "transcript/usage.h"

namespace quillmar::agent::turn {

class Agent;
struct TurnRuntime;

// Sampling attempts, repair and retry of one round. Null in Neighbours: the
// agent sends one attempt and takes its result as it is.
class SamplingRecovery {
 public:
  virtual ~SamplingRecovery() = default;
  virtual stream::StreamResult StreamWithSamplingRecovery(const base::Context& ctx, Agent& agent,
                                                          TurnRuntime& turn, int step) = 0;
};

struct BatchResult {
  // Auto recovery stopped inside the batch: the turn offers one round to
  // summarise.
  bool RecoveryStopped = false;
};

// One batch of tool calls from one model response. Every call, run or not,
// ends with exactly one tool message in the transcript and one
// "tool_result" event, in call order.
class ToolBatch {
 public:
  virtual ~ToolBatch() = default;
  [[nodiscard]] virtual base::Result<BatchResult> ExecuteBatch(
      const base::Context& ctx, Agent& agent, TurnRuntime& turn,
      std::span<const transcript::ToolCall> calls) = 0;
};

// Until the policy-checked batch lands: runs the calls one at a time, in
// order, straight through the registry.
class SerialToolBatch : public ToolBatch {
 public:
  base::Result<BatchResult> ExecuteBatch(const base::Context& ctx, Agent& agent,
                                         TurnRuntime& turn,
                                         std::span<const transcript::ToolCall> calls) override;
};

// The verdict of the final readiness check on a final answer.
struct ReadinessCheck {
  std::string Reason;  // empty: the answer may stand
  bool Evaluated = false;
  std::vector<std::string> Missing;
  bool NotContinuable = false;
  int64_t MissingActionEvidence = 0;
  int64_t MissingMutation = 0;
  int64_t MissingCapabilities = 0;
  bool HighConfidenceGaps = false;
  bool GenericGaps = false;
  std::string ProgressSignature;
};

class FinalReadiness {
 public:
  virtual ~FinalReadiness() = default;
  // (preserve evidence, readiness recovery) for the turn that starts.
  virtual std::pair<bool, bool> BeginFinalReadinessRecovery(Agent& agent) { return {false, false}; }
  virtual ReadinessCheck FinalReadinessCheckFor(const base::Context& ctx, Agent& agent,
                                                TurnRuntime& turn, std::string_view text) {
    return {};
  }
  virtual bool ReadinessPauseActive(const ReadinessCheck& check) { return false; }
  virtual void PersistFinalReadinessRecovery(Agent& agent, const std::vector<std::string>& missing) {
  }
  // After a turn in a delivery scope, with what Run returns.
  virtual void UpdateDeliveryCheckpoint(const base::Context& ctx, Agent& agent,
                                        const base::Error& err) {}
};

struct QueuedSteer {
  std::string Text;
  std::string ItemId;
  bool Loaded = true;  // false: the item's text could not be loaded
};

// Mid-turn steering: prompts the user queued while the turn runs.
class Steering {
 public:
  virtual ~Steering() = default;
  virtual void OpenSteerIntake() {}
  virtual std::optional<QueuedSteer> ConsumeSteer(const base::Context& ctx) { return std::nullopt; }
  virtual void RecordUnappliedSteer(std::string_view item_id, std::string_view text) {}
  // True when the intake closed because nothing is queued.
  virtual bool CloseSteerIntakeIfIdle() { return true; }
  virtual void FlushSteerQueue() {}
};

class TodoContinuation {
 public:
  virtual ~TodoContinuation() = default;
  // (completed canonical todos, tracking an unfinished todo)
  virtual std::pair<int64_t, bool> CanonicalTodoProgress(Agent& agent) { return {0, false}; }
  virtual bool HasIncompleteCanonicalCriteria(Agent& agent) { return false; }
  virtual bool ContinueStandardTodo(const base::Context& ctx, Agent& agent, TurnRuntime& turn) {
    return false;
  }
  virtual void TrackTodoProgress(const base::Context& ctx, Agent& agent, TurnRuntime& turn,
                                 int64_t ledger_length) {}
};

// What the incomplete-read guard decides about a final answer.
struct FinalBlock {
  std::string Instruction;  // a host message to append; the loop goes on
};

class IncompleteReads {
 public:
  virtual ~IncompleteReads() = default;
  virtual bool HasPending(TurnRuntime& turn) { return false; }
  // An error ends the turn; an instruction refuses the answer; nothing lets
  // it stand.
  [[nodiscard]] virtual base::Result<std::optional<FinalBlock>> BlockFinal(
      const base::Context& ctx, Agent& agent, TurnRuntime& turn) {
    return std::optional<FinalBlock>();
  }
  // (continue, error) when the guard decides the round; nothing otherwise.
  virtual std::optional<std::pair<bool, base::Error>> ResolveToolRoundBoundary(
      const base::Context& ctx, Agent& agent, TurnRuntime& turn) {
    return std::nullopt;
  }
};

class TurnFinalizers {
 public:
  virtual ~TurnFinalizers() = default;
  virtual bool AllowsBoundaryTurnFinalizer(Agent& agent, TurnRuntime& turn,
                                           std::span<const transcript::ToolCall> calls) {
    return false;
  }
  virtual bool SuccessfulTurnFinalizer(Agent& agent, TurnRuntime& turn,
                                       std::span<const transcript::ToolCall> calls) {
    return false;
  }
  // Whether an executor that answered without any tool may stand on text
  // alone; false sends it back to work once.
  virtual bool ExecutorHandoffAllowsTextOnly(std::string_view input, std::string_view answer) {
    return false;
  }
};

// The exhausted axis of a task budget and why; empty when none is.
struct BudgetExhaustion {
  std::string Axis;
  std::string Detail;
};

class RunBoundaries {
 public:
  virtual ~RunBoundaries() = default;
  virtual BudgetExhaustion TaskBudgetExceeded(const base::Context& ctx, Agent& agent) {
    return {};
  }
  virtual void ObserveRunBudget(Agent& agent, TurnRuntime& turn,
                                const std::optional<transcript::Usage>& usage) {}
};

// Usage reporting of a round. The default emits one "usage" event when the
// round reported usage.
class UsageReporter {
 public:
  virtual ~UsageReporter() = default;
  virtual void EmitTurnUsage(const base::Context& ctx, Agent& agent, TurnRuntime& turn,
                             const std::optional<transcript::Usage>& usage,
                             const event::CacheDiagnostics& diagnostics);
};

class TurnShadows {
 public:
  virtual ~TurnShadows() = default;
  virtual void EmitTurnShadows(const base::Context& ctx, Agent& agent, TurnRuntime& turn) {}
};

class ExtensionHooks {
 public:
  virtual ~ExtensionHooks() = default;
  [[nodiscard]] virtual base::Result<void> RunStartHook(const base::Context& ctx, Agent& agent) {
    return {};
  }
};

// The pinned-context revision prepared for a turn: messages that go into
// the transcript right before the user's message.
struct PinnedRevision {
  std::vector<transcript::Message> Leading;
};

class PinnedContext {
 public:
  virtual ~PinnedContext() = default;
  [[nodiscard]] virtual base::Result<PinnedRevision> PreparePinnedRevision(
      const base::Context& ctx, Agent& agent) {
    return PinnedRevision{};
  }
  virtual void CommitPinnedRevision(const PinnedRevision& revision) {}
  virtual void DiscardStagedPinnedContext() {}
  // The block telling the model what an interrupted turn left behind.
  virtual std::string InterruptedRecoveryBlock(Agent& agent) { return ""; }
};

class ProtocolRecovery {
 public:
  virtual ~ProtocolRecovery() = default;
  [[nodiscard]] virtual base::Result<void> PrepareProtocolRecovery(const base::Context& ctx,
                                                                   Agent& agent) {
    return {};
  }
  virtual void RestoreProtocolProjection(Agent& agent) {}
  virtual void EnsureUnreplayableHistoryRecovery(Agent& agent) {}
};

// The neighbours an agent consults; Neutral() fills every slot.
struct Neighbours {
  std::shared_ptr<turn::SamplingRecovery> SamplingRecovery;  // may stay null
  std::shared_ptr<ToolBatch> Batch;
  std::shared_ptr<turn::FinalReadiness> FinalReadiness;
  std::shared_ptr<turn::Steering> Steering;
  std::shared_ptr<turn::TodoContinuation> TodoContinuation;
  std::shared_ptr<turn::IncompleteReads> IncompleteReads;
  std::shared_ptr<turn::TurnFinalizers> TurnFinalizers;
  std::shared_ptr<turn::RunBoundaries> RunBoundaries;
  std::shared_ptr<turn::UsageReporter> UsageReporter;
  std::shared_ptr<turn::TurnShadows> TurnShadows;
  std::shared_ptr<turn::ExtensionHooks> ExtensionHooks;
  std::shared_ptr<turn::PinnedContext> PinnedContext;
  std::shared_ptr<turn::ProtocolRecovery> ProtocolRecovery;

  static Neighbours Neutral();
  // Every empty slot but SamplingRecovery filled with its neutral form.
  Neighbours WithDefaults() const;
};

}  // namespace quillmar::agent::turn
