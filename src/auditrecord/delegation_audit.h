// Audit records of finished delegations and of final-answer readiness
// verdicts, which the sub-agent machinery and the turn loop hand to the
// event sink, with the judgement whether a delegated child claimed a
// completion that adjudication had to lower. Where the child's evidence came
// from is judged by the evidence ledger (evidence/evidence_origin.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::auditrecord {

struct DelegationAudit {
  int64_t Depth = 0;  // negative values read as 0
  int64_t ToolCalls = 0;
  int64_t Mutations = 0;
  std::vector<std::string> MutationPaths;
  int64_t ClaimViolations = 0;
  bool HasReport = false;
  std::string AdjudicatedStatus;
  int64_t Downgrades = 0;
  int64_t ParentScopeHints = 0;
  int64_t ParentNamedFiles = 0;
  int64_t EvidencePaths = 0;
  int64_t DiscoveredPaths = 0;

  // The child reported completion and adjudication lowered some of it.
  bool FalseCompletion() const { return HasReport && Downgrades > 0; }

  bool operator==(const DelegationAudit&) const = default;
};

using ReadinessAuditResult = std::string;  // "allowed" or "errored"

struct ReadinessAudit {
  ReadinessAuditResult Result;
  bool Recovered = false;
  int64_t MissingProjectChecks = 0;
  int64_t IncompleteTodos = 0;
  int64_t CommandMismatchMissing = 0;
  int64_t MissingAcceptanceCriteria = 0;
  int64_t MissingVerification = 0;
  int64_t MissingReview = 0;
  int64_t MissingSignoff = 0;
  int64_t MissingActionEvidence = 0;
  int64_t MissingMutation = 0;
  int64_t MissingCapabilities = 0;

  bool operator==(const ReadinessAudit&) const = default;
};

}  // namespace quillmar::auditrecord
