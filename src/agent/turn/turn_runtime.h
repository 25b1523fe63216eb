// Everything that lives for exactly one user turn. The agent makes a fresh
// TurnRuntime at the start of every turn, so no per-turn value survives into
// the next. Most fields are touched only by the turn's own task; what the
// parallel tool groups reach from several tasks at once is gathered in
// TurnLoopState, behind a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "evidence/progress.h"
#include "runtimepolicy/constraints.h"
#include "runtimepolicy/engine.h"
#include "tool/call_records.h"
#include "transcript/message.h"

namespace quillmar::agent::turn {

struct SchemaErrorRecord {
  int64_t Count = 0;
  bool InspectAttached = false;
};

// What an accepted user decision left ambiguous.
struct DecisionAmbiguity {
  std::set<std::string> Headers;
  std::set<std::string> Options;
  std::set<std::string> Terms;

  bool operator==(const DecisionAmbiguity&) const = default;
};

struct AcceptedDecision {
  std::string Id;
  std::string Question;
  std::string Answer;
  DecisionAmbiguity Ambiguity;

  bool operator==(const AcceptedDecision&) const = default;
};

// The turn state the calls of a parallel group share. Every operation holds
// the lock for its whole length and hands out copies, never references into
// the tables.
class TurnLoopState {
 public:
  void SetDispatchClasses(std::map<std::string, tool::CallClass> classes);
  std::optional<tool::CallClass> DispatchClass(std::string_view call_id) const;
  // The new count and whether the tool's schema was already shown.
  std::pair<int64_t, bool> IncrementSchemaError(std::string_view tool,
                                                std::string_view capability_id);
  void MarkSchemaInspectAttached(std::string_view tool);
  // pred runs under the lock and must not call back into this state.
  void ClearSchemaErrors(const std::function<bool(std::string_view tool)>& pred);
  void ClearSchemaErrorsForCapability(std::string_view capability_id);
  // The call id that first produced fingerprint, and true; or, the first
  // time, an empty id and false (the fingerprint is then remembered).
  std::pair<std::string, bool> RememberFingerprint(std::string_view fingerprint,
                                                   std::string_view call_id);
  void RememberDecisionAmbiguity(AcceptedDecision decision);
  std::optional<AcceptedDecision> Decision(std::string_view id) const;
  // Sorted by id in byte order.
  std::vector<AcceptedDecision> SnapshotDecisions() const;
  // Whether a category of this observation was also in the previous one,
  // or occurs more than once now.
  bool AdvanceErrorCategories(const std::map<std::string, int64_t>& categories);
  // True only for the call that set the nudge.
  bool MarkSoftBudgetNudged(int64_t round);
  int64_t SoftBudgetNudgedAt() const;

 private:
  // Guards every member below.
  mutable base::Mutex mu_;
  std::map<std::string, SchemaErrorRecord, std::less<>> schema_errors_ GUARDED_BY(mu_);
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> schema_capabilities_
      GUARDED_BY(mu_);
  std::map<std::string, tool::CallClass, std::less<>> dispatch_classes_ GUARDED_BY(mu_);
  std::map<std::string, std::string, std::less<>> result_fingerprints_ GUARDED_BY(mu_);
  std::map<std::string, AcceptedDecision, std::less<>> accepted_decisions_ GUARDED_BY(mu_);
  std::set<std::string> previous_error_categories_ GUARDED_BY(mu_);
  bool soft_budget_nudged_ GUARDED_BY(mu_) = false;
  int64_t soft_budget_nudge_round_ GUARDED_BY(mu_) = 0;
};

struct TerminalProtocolState {
  int64_t EmptyFinalBlocks = 0;
  int64_t HandoffNudges = 0;
  int64_t ContextToolRepairs = 0;
};

// Why a finalization round was armed.
struct LandCause {
  std::string Kind;  // "max_steps" or "task_budget"
  std::string Axis;
  std::string Detail;
};

// What a turn has spent so far.
struct RunBudget {
  base::MonoTime Started{};
  int64_t Rounds = 0;
  int64_t Requests = 0;
  int64_t PromptTokens = 0;
  int64_t OutputTokens = 0;
  double Cost = 0;
  int64_t PricedRounds = 0;
  bool UnpricedTurns = false;
};

struct PhaseClock {
  std::string Last;
  base::MonoTime At{};
};

struct TurnRuntime {
  std::map<std::string, transcript::ToolCall> WriteRecovery;
  int64_t RunMaxSteps = 0;
  std::string RunMaxStepsKey;
  TerminalProtocolState Terminal;
  bool UsedAnyTool = false;
  bool GraceRound = false;
  bool RecoveryGraceRound = false;
  int64_t TodoProgress = 0;
  bool TrackingTodoProgress = false;
  int64_t TodoStallRounds = 0;
  std::set<std::string> SeenTodoProgress;
  int64_t StandardTodoContinuations = 0;
  std::string StandardTodoProgress;
  bool ExecutorHandoff = false;
  std::string Input;
  std::function<int64_t()> WorkDurationMs;
  RunBudget Budget;
  turn::LandCause LandCause;
  std::string TurnInput;
  bool DeliveryCriteriaEstablished = false;
  bool DeliveryScopeActive = false;
  bool ReadinessRecovered = false;
  std::string RecoveryTaskSummary;
  int64_t BlockedTurnStreak = 0;
  bool LoopGuardArmed = false;
  int64_t LoopGuardReceiptMark = 0;
  std::map<std::string, int64_t> RepeatSuccessCounts;
  TurnLoopState Loop;
  bool SoftBudgetMutation = false;
  runtimepolicy::Constraints Constraints;
  std::shared_ptr<runtimepolicy::Engine> Engine;
  std::vector<std::string> ReviewWarnings;
  std::string StormSig;
  int64_t StormCount = 0;
  std::unique_ptr<evidence::ProgressTracker> Progress;
  int64_t ProgressStreak = 0;
  int64_t LastReasoning = 0;
  PhaseClock Phase;
};

}  // namespace quillmar::agent::turn
