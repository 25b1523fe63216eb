// How a turn finished: the completion summary (kind "completion_summary"),
// the completion receipt of changes, checks and gaps, and the readiness
// items missing when a final answer was refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::event {

// Kind "completion_summary".
struct CompletionSummaryInfo {
  std::string Preset;
  std::string Verdict;
  int64_t Mutations = 0;
  int64_t ChecksPassed = 0;
  int64_t ChecksFailed = 0;
  int64_t ChecksSuppressed = 0;
  std::string Review;
  std::vector<std::string> GapKinds;
  bool ConstraintDegraded = false;
  std::string Floor;
  bool Attention = false;  // the user should look at the result

  bool operator==(const CompletionSummaryInfo&) const = default;
};

struct ReceiptChange {
  std::string Path;
  bool Reviewed = false;

  bool operator==(const ReceiptChange&) const = default;
};

struct ReceiptVerification {
  std::string Command;
  bool Passed = false;
  bool Stale = false;

  bool operator==(const ReceiptVerification&) const = default;
};

struct ReceiptGap {
  std::string Kind;
  std::string Detail;

  bool operator==(const ReceiptGap&) const = default;
};

// The completion receipt of a finished turn.
struct CompletionReceipt {
  std::string Verdict;
  std::vector<ReceiptChange> Changes;
  std::vector<ReceiptVerification> Verifications;
  std::vector<ReceiptGap> Gaps;
  std::vector<std::string> Risks;

  bool operator==(const CompletionReceipt&) const = default;
};

// The missing readiness items when a final answer was refused.
struct FinalReadiness {
  int64_t Attempts = 0;
  std::vector<std::string> Missing;

  bool operator==(const FinalReadiness&) const = default;
};

}  // namespace quillmar::event
