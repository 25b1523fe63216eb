// One tool round's progress measures as the evidence ledger's OutcomeTracker
// scores them (evidence/progress.h). The record travels whole to the audit
// sinks of the event package, so it lives apart from the tracker and its
// heavier dependencies.
#pragma once

#include <cstdint>

namespace quillmar::auditrecord {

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
  bool EbmEligible = false;
  bool EbmFired = false;
  bool LocalExecSeen = false;
  bool GovernorEligible = false;
  bool GovernorEngaged = false;
  int64_t Runway = 0;
  int64_t RunwayDry = 0;
  int64_t RunwayIdle = 0;
  bool RunwaySpent = false;

  bool operator==(const OutcomeSample&) const = default;
};

}  // namespace quillmar::auditrecord
