// The task contract of one turn: what the turn must achieve (requirements
// from the approved plan, the active goal and the model's todos), which
// commands or changes must be seen (checks), and the duties that writes
// leave behind (obligations), with the evidence that moved each of them.
// The runtime policy engine owns the live contract of a turn and folds every
// tool receipt into it; the turn loop and the completion report read it.
//
// A contract is a plain value held in memory only. It has no lock: whoever
// shares one serialises access to it. Lists keep insertion order and every
// lookup walks them in that order, so the first match wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evidence/effects.h"
#include "evidence/records.h"

namespace quillmar::taskcontract {

enum Risk : uint8_t { kRiskLow = 0, kRiskMedium = 1, kRiskHigh = 2 };

enum Status : uint8_t {
  kStatusPending = 0,
  kStatusSatisfied = 1,
  kStatusFailed = 2,     // the latest matching evidence failed
  kStatusStale = 3,      // proven before the latest mutation only
  kStatusSuppressed = 4  // excused by a host constraint; never counts as passed
};

enum EvidenceKind : uint8_t {
  kEvidenceRead = 0,
  kEvidenceMutation = 1,
  kEvidenceVerification = 2,
  kEvidenceReview = 3
};

enum CheckKind : uint8_t { kCheckVerification = 0, kCheckMutation = 1 };

// How hard an obligation binds: advisory ones are reported and never hold a
// stop; required ones hold it but may end as partial; strict ones may end
// as blocked.
enum Enforcement : uint8_t {
  kEnforcementAdvisory = 0,
  kEnforcementRequired = 1,
  kEnforcementStrict = 2
};

enum PolicyFloor : uint8_t { kPolicyFloorStandard = 0, kPolicyFloorDelivery = 1 };

// Ordered by strength: a stronger disposition wins wherever two are merged.
enum StopDisposition : uint8_t {
  kStopReady = 0,
  kStopContinue = 1,
  kStopPartial = 2,
  kStopBlocked = 3
};

enum Verdict : uint8_t {
  kVerdictUncertain = 0,
  kVerdictContinue = 1,
  kVerdictBlocked = 2,
  kVerdictComplete = 3,
  kVerdictPartial = 4
};

// "standard" or "delivery"; any value but the delivery floor prints "standard".
std::string_view String(PolicyFloor floor);
// "ready", "continue", "partial", "blocked"; an unknown value prints "ready".
std::string_view String(StopDisposition disposition);
// "uncertain", "continue", "blocked", "complete", "partial"; an unknown value
// prints "uncertain".
std::string_view String(Verdict verdict);

using ObligationKind = std::string;
inline constexpr std::string_view kObligationTodo = "todo";
inline constexpr std::string_view kObligationAcceptanceCriteria = "acceptance_criteria";
inline constexpr std::string_view kObligationTargetedVerification = "targeted_verification";
inline constexpr std::string_view kObligationFullVerification = "full_verification";
inline constexpr std::string_view kObligationActionReceipt = "action_receipt";
inline constexpr std::string_view kObligationDiffReview = "diff_review";
inline constexpr std::string_view kObligationIndependentReview = "independent_review";
inline constexpr std::string_view kObligationSecurityReview = "security_review";
inline constexpr std::string_view kObligationSignoff = "signoff";

// Why an obligation exists. The runtime policy guards add codes of their own.
using ReasonCode = std::string;
inline constexpr std::string_view kReasonApprovedPlan = "approved_plan";
inline constexpr std::string_view kReasonActiveGoal = "active_goal";
inline constexpr std::string_view kReasonDocsEdit = "docs_edit";
inline constexpr std::string_view kReasonProductionEdit = "production_edit";
inline constexpr std::string_view kReasonMultiFile = "multi_file";
inline constexpr std::string_view kReasonSchemaPath = "schema_path";
inline constexpr std::string_view kReasonAuthPath = "auth_path";
inline constexpr std::string_view kReasonDestructive = "destructive";
inline constexpr std::string_view kReasonOpaqueWriter = "opaque_writer";
inline constexpr std::string_view kReasonUserConstraint = "user_constraint";
inline constexpr std::string_view kReasonPolicyFloor = "policy_floor";

using SuppressReason = std::string;

struct EvidenceRef {
  EvidenceKind Kind = kEvidenceRead;
  uint64_t MutationEpoch = 0;  // the contract's epoch when the evidence was recorded
  std::string Source;          // the receipt's tool, or "complete_step" for a cited criterion
  bool Success = false;

  bool operator==(const EvidenceRef&) const = default;
};

struct Requirement {
  std::string Id;
  std::string Kind;  // "behavior" or "regression" for plan criteria, else ""
  std::string Text;
  bool Required = false;
  taskcontract::Status Status = kStatusPending;
  std::vector<EvidenceRef> Evidence;
  // An automatic requirement resolves itself from the first successful
  // receipt whose evidence is of AutoKind.
  bool Auto = false;
  EvidenceKind AutoKind = kEvidenceRead;
  taskcontract::SuppressReason SuppressReason;

  bool operator==(const Requirement&) const = default;
};

struct Check {
  CheckKind Kind = kCheckVerification;
  // The expected command of a verification check; empty accepts any
  // recognised verification. A mutation check matches by the scope's paths.
  std::string Command;
  taskcontract::Status Status = kStatusPending;
  std::vector<EvidenceRef> Evidence;
  taskcontract::SuppressReason SuppressReason;

  bool operator==(const Check&) const = default;
};

struct Obligation {
  ObligationKind Kind;
  taskcontract::Enforcement Enforcement = kEnforcementAdvisory;
  ReasonCode Origin;
  int64_t Since = 0;                         // first receipt sequence that counts; 0: all
  std::vector<evidence::TargetKey> Targets;  // empty: unscoped
  std::vector<int64_t> SatisfiedBy;          // satisfying sequences, each once, in arrival order
  int64_t RecoveryAttempts = 0;

  bool operator==(const Obligation&) const = default;
};

struct Scope {
  bool Anchored = false;
  bool MultiFile = false;
  bool CrossSurface = false;
  std::vector<std::string> Paths;  // each once, first-seen order

  bool operator==(const Scope&) const = default;
};

struct Signals {
  bool HighRisk = false;
  bool MediumRisk = false;
  bool Anchored = false;
  bool MultiFile = false;
  bool CrossSurface = false;
  std::vector<std::string> Paths;
};

struct PlanCriterion {
  std::string Id;
  std::string Text;
};

// What the agent extracts from an approved plan.
struct PlanFacts {
  std::vector<PlanCriterion> AcceptanceCriteria;
  std::vector<PlanCriterion> Regressions;
  std::vector<PlanCriterion> Optional;
  std::vector<std::string> Verifications;
  bool Risky = false;
  std::vector<std::string> Touchpoints;
};

// Everything a turn's contract is rebuilt from.
struct RebuildFacts {
  std::optional<PlanFacts> Plan;  // absent without an approved plan
  std::vector<PlanCriterion> GoalCriteria;
  std::vector<evidence::TodoItem> Todos;
  std::vector<std::string> ProjectChecks;
  std::vector<evidence::Receipt> Receipts;  // in session order
  bool TestsForbidden = false;
  bool RequireFullVerification = false;
  std::string WorkspaceRoot;
  bool HasApprovedPlan = false;
  bool HasActiveGoal = false;
};

// The contract a sub-agent hands back to its parent.
struct DelegatedContract {
  std::vector<Requirement> Requirements;
  std::vector<Check> Checks;
  std::vector<Obligation> Obligations;
};

struct StopOptions {
  bool EnvUnavailable = false;
  bool PermissionDenied = false;
  bool RecoveryLimit = false;
  bool LoopGuard = false;
};

// Whether one more edit is justified, and why not.
struct MutationGate {
  bool Allowed = true;
  std::string Message;
};

class Contract {
 public:
  taskcontract::Risk Risk = kRiskLow;
  taskcontract::Scope Scope;
  std::vector<Requirement> Requirements;
  std::vector<Check> Checks;
  std::vector<Obligation> Obligations;

  // ---- building and evidence ----------------------------------------------

  // Updates the text and the required flag of the first requirement with
  // this id (its kind, status and evidence stay), or appends a pending one.
  void AddRequirement(std::string_view id, std::string_view text, bool required);
  // Appends a pending verification check unless one with exactly this
  // command exists, whatever its kind.
  void AddCheck(std::string_view command);
  // Raises risk and scope; neither ever drops.
  void MergeSignals(const Signals& signals);
  // Sets the first requirement with this id to the status and appends the
  // refs; false when there is none.
  bool Resolve(std::string_view id, taskcontract::Status status, std::vector<EvidenceRef> refs);
  // Advances the mutation epoch for a writing receipt, makes proofs that
  // predate it stale, and records the receipt as evidence for matching checks
  // and automatic requirements.
  void Observe(const evidence::Receipt& receipt);
  uint64_t Epoch() const { return epoch_; }
  // The first requirement with this id becomes suppressed, whatever its
  // status; false when there is none.
  bool SuppressRequirement(std::string_view id, std::string_view reason);
  // The first unsatisfied check with this command (any check for an empty
  // command) becomes suppressed; satisfied ones are skipped.
  bool SuppressCheck(std::string_view command, std::string_view reason);
  // A required requirement or any check is suppressed.
  bool HasSuppressed() const;

  // ---- receipts and obligations -------------------------------------------

  // Merges a sub-agent's contract: its requirements and checks arrive
  // pending, its obligations join open twins or are appended.
  void ApplyDelegated(const DelegatedContract& child);
  // Folds one receipt into the contract. sequence is the receipt's 1-based
  // position in the session's receipts and must rise from call to call.
  void AbsorbReceipt(int64_t sequence, std::string_view workspace_root, bool tests_forbidden,
                     bool require_full_verification, const evidence::Receipt& receipt);
  // Whether the obligation is discharged: promoted criteria follow the
  // requirements, every other obligation needs a satisfying receipt.
  bool ObligationSatisfied(const Obligation& obligation) const;
  // The count of passing, non-blocking reports of kind "review" so far.
  int64_t IndependentReviews() const { return independent_reviews_; }

  // ---- verdicts and renderings --------------------------------------------

  // Copies of every obligation not yet satisfied, in order.
  std::vector<Obligation> Unsatisfied() const;
  // Copies of the advisory obligations not yet satisfied.
  std::vector<Obligation> AdvisoryGaps() const;
  // Whether the turn may end now.
  StopDisposition Stop(const StopOptions& options) const;
  // Counts a recovery attempt on the first open obligation that binds.
  void NoteRecoveryAttempt();
  // No requirements, checks or obligations.
  bool Empty() const;
  // Low risk, one file, at most one requirement and one check.
  bool Trivial() const;
  // Every required requirement and every check is satisfied.
  bool Complete() const;
  // As Complete, but there must be something to have proven.
  bool ReadyToFinalize() const;
  // As Complete, and nothing that counts is suppressed.
  bool CompleteStrict() const;
  // A nudge to finish once everything is proven; "" otherwise.
  std::string FinalizeSignal() const;
  Verdict GoalVerdict() const;
  // Once everything is proven, a further edit must name the unsatisfied
  // requirement it addresses.
  MutationGate GateMutation(std::string_view requirement_id) const;
  // Why a final answer is refused; "" when it is not.
  std::string FinalRejection() const;
  // "requirements a/b · checks c/d · epoch e[ · stale n]".
  std::string Summary() const;
  // One line per open required requirement and open check.
  std::vector<std::string> Outstanding() const;
  // Every item with its evidence, as a tree.
  std::string Graph() const;
  // The contract as a todo list.
  std::vector<evidence::TodoItem> ExecutionView() const;

 private:
  friend Contract FromPlan(const PlanFacts& facts);
  friend Contract Rebuild(const RebuildFacts& facts);

  bool AllSatisfied() const;
  bool HasRequiredRequirement() const;
  void MarkStale();
  void AddObligation(const Obligation& obligation);
  void PromoteCriteriaStrict(std::string_view origin);
  void InvalidateAfterWrite(int64_t sequence, const std::vector<evidence::TargetKey>& keys);
  void SatisfyFromReceipt(int64_t sequence, const evidence::Receipt& receipt,
                          const evidence::EffectProfile& profile);
  void SyncActiveGoalTodos(const evidence::Receipt& receipt);
  bool FullVerificationSatisfied(const evidence::Receipt& receipt) const;
  void SatisfyReviewReceipt(int64_t sequence, const evidence::Receipt& receipt,
                            const evidence::EffectProfile& profile);
  void ResolveCitedCriteria(const evidence::Receipt& receipt);
  template <class Match>
  void SatisfyKindAfterMatching(std::string_view kind, int64_t sequence,
                                const evidence::Receipt& receipt, Match match);
  void ResetKind(std::string_view kind, int64_t sequence);

  uint64_t epoch_ = 0;  // rises by one for every mutating receipt; never drops
  int64_t independent_reviews_ = 0;
};

// A contract of the plan's criteria (ids "r<n>", "g<n>", "o<n>" where a
// criterion has none), its verification commands as checks, and its risk
// and touchpoints as signals.
Contract FromPlan(const PlanFacts& facts);
// The contract of a turn: plan, goal criteria, todos (without a plan),
// promotion of the criteria into strict duties, project checks, then every
// receipt absorbed in order.
Contract Rebuild(const RebuildFacts& facts);

}  // namespace quillmar::taskcontract
