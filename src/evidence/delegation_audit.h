// Audit records of finished delegations and of final-answer readiness
// verdicts, which the sub-agent machinery and the turn loop hand to the
// event sink, and the two judgements that belong to a delegation: where the
// child's evidence came from relative to what the parent named, and whether
// the child claimed a completion that adjudication had to lower.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::evidence {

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

  // Sets the last four fields from the parent's task text and the paths the
  // child's successful receipts touched.
  void ClassifyEvidenceOrigin(std::string_view task_text,
                              const std::vector<std::string>& evidence_paths);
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

}  // namespace quillmar::evidence
