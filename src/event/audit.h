// Audit records: measurements of the agent's own conduct that front ends do
// not show but statistics, telemetry and the turn ledger collect. Each
// travels through its own one-method sink interface (sink.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event/vocabulary.h"

namespace quillmar::event {

struct AnchorSafetyAudit {
  std::string Mode;
  std::string TaskMode;
  int64_t RangeLines = 0;
  int64_t ObservationAge = 0;
  bool LegacyAllowed = false;
  bool ShadowAllowed = false;
  std::string Reason;
  bool SameBatchReadRejected = false;

  bool operator==(const AnchorSafetyAudit&) const = default;
};

struct CompletionReportAudit {
  std::string Verdict;
  std::string Risk;
  int64_t Criteria = 0;
  int64_t CriteriaSatisfied = 0;
  int64_t Changes = 0;
  int64_t ChangesUnreviewed = 0;
  int64_t Verifications = 0;
  int64_t VerificationsFailed = 0;
  int64_t VerificationsStale = 0;
  int64_t Gaps = 0;
  std::vector<std::string> GapKinds;
  int64_t ClaimsVerified = 0;
  int64_t ClaimsUnbacked = 0;

  bool operator==(const CompletionReportAudit&) const = default;
};

struct ContractShadowAudit {
  std::string Intent;
  int64_t Requirements = 0;
  int64_t RequirementsSatisfied = 0;
  int64_t Checks = 0;
  int64_t ChecksSatisfied = 0;
  uint64_t Epoch = 0;
  std::string Verdict;
  bool Complete = false;
  bool ReadyToFinalize = false;

  bool operator==(const ContractShadowAudit&) const = default;
};

struct DelegationAdmissionAudit {
  std::string Tool;
  std::string Verdict;
  std::string Reason;
  std::string Intent;

  bool operator==(const DelegationAdmissionAudit&) const = default;
};

struct MemoryRecallHit {
  std::string ID;
  int64_t Revision = 0;
  std::string Scope;
  std::string Type;
  std::string Freshness;
  double Score = 0;

  bool operator==(const MemoryRecallHit&) const = default;
};

struct MemoryRecallAudit {
  std::vector<MemoryRecallHit> Hits;
  int64_t UsedChars = 0;
  int64_t Omitted = 0;
  std::string Suppressed;
  std::vector<MemoryRecallHit> Shadow;

  bool operator==(const MemoryRecallAudit&) const = default;
};

struct ProtocolRecoveryAudit {
  ProtocolRecoveryKind Kind;

  bool operator==(const ProtocolRecoveryAudit&) const = default;
};

struct RunBudgetTotals {
  int64_t Rounds = 0;
  int64_t Requests = 0;
  int64_t PromptTokens = 0;
  int64_t OutputTokens = 0;
  double Cost = 0;
  bool Priced = false;
  int64_t ElapsedMs = 0;

  bool operator==(const RunBudgetTotals&) const = default;
};

// Turn covers the current turn, Task the whole task so far.
struct RunBudgetSample {
  RunBudgetTotals Turn;
  RunBudgetTotals Task;
  std::string Currency;

  bool operator==(const RunBudgetSample&) const = default;
};

struct SubagentLifecycleInfo {
  std::string Phase;
  std::string Ref;
  std::string ParentToolCallId;
  std::string Skill;
  std::string Model;
  std::string Effort;
  std::string Status;
  std::string ErrorCode;
  bool Retryable = false;
  int64_t OutputBytes = 0;
  int64_t StartUnixMs = 0;
  int64_t EndUnixMs = 0;
  std::string ValidatorMode;
  std::string ValidatorOutcome;
  int64_t ValidatorAttempt = 0;
  std::string ProviderRequestId;

  bool operator==(const SubagentLifecycleInfo&) const = default;
};

// Which workspace aspects a tool changed.
struct WorkspaceMutation {
  std::string ToolId;
  std::string ToolName;
  std::vector<std::string> Paths;
  bool AllPaths = false;
  bool Content = false;
  bool Tree = false;
  bool WorkingTree = false;
  bool GitMeta = false;

  bool operator==(const WorkspaceMutation&) const = default;
};

}  // namespace quillmar::event
