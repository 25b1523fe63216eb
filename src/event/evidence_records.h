// Records of the evidence ledger that the audit sinks pass on whole and never
// read: the audit of a delegated sub-agent run, one round's progress scores
// and the verdict on whether a final answer may be given. The evidence
// package fills them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::event {

struct DelegationAudit {
  int64_t Depth = 0;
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

  bool operator==(const DelegationAudit&) const = default;
};

struct OutcomeSample {
  int64_t Round = 0;
  int64_t Exploration = 0;
  int64_t Verification = 0;
  int64_t Objective = 0;
  int64_t Regression = 0;
  int64_t Churn = 0;
  int64_t LegacyGain = 0;
  int64_t Discriminating = 0;
  int64_t DebtAge = 0;
  int64_t BlindMutations = 0;
  bool EBMEligible = false;
  bool EBMFired = false;
  bool LocalExecSeen = false;
  bool GovernorEligible = false;
  bool GovernorEngaged = false;
  int64_t Runway = 0;
  int64_t RunwayDry = 0;
  int64_t RunwayIdle = 0;
  bool RunwaySpent = false;

  bool operator==(const OutcomeSample&) const = default;
};

using ReadinessAuditResult = std::string;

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

}  // namespace quillmar::event
