// The structured report with which a sub-agent ends its delegated task
// (complete_subtask): its validation, the newest valid report in a ledger,
// and its adjudication against that ledger, in which a criterion claimed
// satisfied that no receipt backs is lowered to unsatisfied and a complete
// report with a lowered criterion becomes partial. The complete_subtask
// tool and the sub-agent runner use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "evidence/ledger.h"

namespace quillmar::evidence {

using CompletionStatus = std::string;  // "complete", "partial", "blocked", "failed"
using CriterionStatus = std::string;   // "satisfied", "unsatisfied"

struct CompletionEvidence {
  std::string Kind;  // "diff", "files", "verification", "review", "manual"
  std::string Summary;
  std::string Command;
  std::vector<std::string> Paths;

  bool operator==(const CompletionEvidence&) const = default;
};

struct AcceptanceCriterion {
  std::string ID;
  CriterionStatus Status;
  std::vector<CompletionEvidence> Evidence;

  bool operator==(const AcceptanceCriterion&) const = default;
};

struct CompletionReport {
  CompletionStatus Status;
  std::string Summary;
  std::vector<AcceptanceCriterion> Criteria;
  std::vector<std::string> Unresolved;

  bool operator==(const CompletionReport&) const = default;
};

// The normalised report, or the first validation error.
[[nodiscard]] base::Result<CompletionReport> ParseCompletionReport(std::string_view json);

// The report of the newest successful complete_subtask receipt whose
// arguments parse; nullopt when there is none.
std::optional<CompletionReport> LatestCompletionReport(const Ledger* ledger);

// The report with every satisfied criterion that the ledger does not back
// lowered, and one reason ("<id>: <why>") per lowered criterion. A missing
// ledger changes nothing.
std::pair<CompletionReport, std::vector<std::string>> AdjudicateCompletion(const Ledger* ledger,
                                                                           CompletionReport report);

// Why the ledger does not back the criterion; nullopt when it does.
std::optional<std::string> CriterionUnbackedReason(const Ledger* ledger,
                                                   const AcceptanceCriterion& criterion);

}  // namespace quillmar::evidence
