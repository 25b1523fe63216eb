// The runtime policy engine: one per run turn. It holds the turn's task
// contract, the user's constraints and an ordered list of guards. The tool
// pipeline asks it before every call whether the call may run (BeforeTool)
// and reports every executed call's receipt to it (CommitReceipt); the turn
// loop rebuilds its contract when plan, goal or todos change and asks it
// before a final answer whether the turn may stop (BeforeStop). The engine
// decides nothing itself: it completes the guards' facts from the contract
// and merges their answers, the strongest winning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "evidence/effects.h"
#include "evidence/records.h"
#include "runtimepolicy/constraints.h"
#include "taskcontract/contract.h"

namespace quillmar::runtimepolicy {

// Ordered by strength.
enum GuardAction : uint8_t {
  kGuardAllow = 0,    // the call may run
  kGuardRequire = 1,  // the call may run; Preconditions lists what it requires, all met
  kGuardAsk = 2,      // a person must approve the call
  kGuardBlock = 3     // the call is refused; Message is what the model reads
};

struct GuardDecision {
  GuardAction Action = kGuardAllow;
  std::vector<taskcontract::Obligation> Preconditions;
  std::vector<taskcontract::ReasonCode> Reasons;
  std::string Message;

  bool operator==(const GuardDecision&) const = default;
};

// One planned tool call.
struct CallContext {
  std::string ToolName;
  std::string Args;  // raw JSON
  evidence::EffectProfile Profile;
  bool PlanReadOnly = false;  // plan mode or plan-mode constraints are in force
  bool Interactive = false;   // the approval gate can ask a person
  bool HasTodo = false;       // a concrete todo list exists
  bool HasCriteria = false;   // delivery acceptance criteria exist
  bool Verification = false;  // a shell command recognised as verification
  bool TestsForbidden = false;
  std::string WorkspaceRoot;
  // File and folder targets written earlier in the turn; the engine fills
  // both from its contract.
  std::vector<evidence::TargetKey> PriorWriteTargets;
  bool PriorProductionWrite = false;
};

// One executed tool call.
struct ResultContext {
  int64_t Seq = 0;  // 0 asks the engine to number the receipt
  evidence::Receipt Receipt;
  evidence::EffectProfile Profile;
  std::string WorkspaceRoot;
  bool TestsForbidden = false;
};

struct StopContext {
  bool GoalActive = false;
  bool ApprovedPlan = false;
  taskcontract::StopOptions Opts;
  bool IncompleteTodo = false;
};

struct StopDecision {
  taskcontract::StopDisposition Disposition = taskcontract::kStopReady;
  std::string Message;
  std::vector<taskcontract::Obligation> Advisory;  // open advisory duties, for the report
};

// A rule the engine consults. Guards are called under the engine's lock and
// must not call back into it.
class Guard {
 public:
  virtual ~Guard() = default;
  // Receipts a guard derives from an executed call; the engine ignores them.
  virtual std::vector<evidence::Receipt> AfterTool(const ResultContext& context) const = 0;
  virtual StopDecision BeforeStop(const StopContext& context) const = 0;
  virtual GuardDecision BeforeTool(const CallContext& context) const = 0;
};

// Policy a parent agent hands to the turns of its children.
struct InheritedExecutionContext {
  runtimepolicy::Constraints Constraints;
  bool PlanReadOnly = false;
  std::string GoalScopeId;
  std::shared_ptr<const taskcontract::DelegatedContract> PlanContract;
};

// The request-context slots that carry a turn's constraints and the policy
// inherited from a parent agent.
inline const base::ContextKey<Constraints> kConstraintsKey;
inline const base::ContextKey<InheritedExecutionContext> kInheritKey;

// Where a turn's constraints come from: the request context's slot when
// present, else the stripped task text (plan mode then forbids mutation);
// an inherited context (from the slot, else the agent's own) then tightens
// them, unless the agent is a read-only executor itself.
struct TurnConstraintSource {
  std::string_view TaskText;
  bool PlanMode = false;
  const InheritedExecutionContext* AgentInherited = nullptr;
  bool ReadOnlyExecutor = false;
};
Constraints TurnConstraints(const base::Context& context, const TurnConstraintSource& source);

class Engine {
 public:
  // The standard guards, in order: plan boundary, user constraints,
  // mutation dependency, contract preconditions, opaque writers.
  explicit Engine(const runtimepolicy::Constraints& constraints);
  Engine(runtimepolicy::Constraints constraints, std::vector<std::unique_ptr<Guard>> guards);

  // Replaces the contract by one rebuilt from the facts; their receipts count
  // as absorbed.
  void Rebuild(const taskcontract::RebuildFacts& facts);
  // A copy of the contract.
  taskcontract::Contract Snapshot() const;
  // The merged answer of the guards for one planned call.
  GuardDecision BeforeTool(CallContext context) const;
  // Absorbs one executed call's receipt, numbering it when its Seq is 0, and
  // shows it to every guard.
  void CommitReceipt(ResultContext context);
  // Absorbs the turn's receipts that were not committed one by one: those
  // whose 1-based position is above the highest number absorbed so far.
  void SyncReceipts(const std::vector<evidence::Receipt>& receipts, std::string_view workspace_root,
                    bool tests_forbidden);
  // The contract's stop disposition, raised by any stronger guard answer.
  StopDecision BeforeStop(const StopContext& context) const;
  // Counts a recovery attempt on the contract's first binding open duty.
  void NoteRecoveryAttempt();
  // Fixed at creation; read without the lock.
  const runtimepolicy::Constraints& Constraints() const { return constraints_; }

 private:
  void Absorb(int64_t sequence, std::string_view workspace_root, bool tests_forbidden,
              const evidence::Receipt& receipt) REQUIRES(mu_);

  const runtimepolicy::Constraints constraints_;

  // Guards everything below, and serialises the calls into the guards and
  // the contract, which have no locks of their own.
  mutable base::Mutex mu_;
  taskcontract::Contract contract_ GUARDED_BY(mu_);
  const std::vector<std::unique_ptr<Guard>> guards_;
  int64_t seq_ GUARDED_BY(mu_) = 0;  // the highest receipt sequence absorbed
};

}  // namespace quillmar::runtimepolicy
