// The ledger questions that decide whether changes were reviewed: by a
// structured review_report that covers the changed paths, by a foreground
// review run, or by commands and reads whose receipts show the changed
// content. The delivery review gate, turn governance, the turn loop, the
// complete_step tool and completion adjudication ask them. A missing ledger
// answers false, zero or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/ledger.h"
#include "evidence/review_report.h"

namespace quillmar::evidence {

struct StructuredReview {
  bool Found = false;
  bool Blocking = false;
  std::optional<ReviewReport> Report;
};

// The first successful review_report after position after of exactly this
// kind that covers the paths.
StructuredReview HasStructuredReviewAfter(const Ledger* ledger, std::string_view kind,
                                          int64_t after, const std::vector<std::string>& paths);
bool HasSuccessfulStructuredReviewAfter(const Ledger* ledger, std::string_view kind, int64_t after,
                                        const std::vector<std::string>& paths);
bool HasSuccessfulReviewReportOfKind(const Ledger* ledger, std::string_view kind);
// Successful reports of the kind without a blocking finding.
int64_t CountSuccessfulReviewReportsOfKind(const Ledger* ledger, std::string_view kind);

// Whether the path was read, or shown by a bash command, by a successful receipt.
bool HasReadEvidenceForPath(const Ledger* ledger, std::string_view path);

// Whether the latest successful mutation was reviewed after it was made.
bool HasCompletedReview(const Ledger* ledger);
// Whether the change recorded at position after was reviewed by a later receipt.
bool HasSuccessfulReviewAfter(const Ledger* ledger, int64_t after);
// Whether the receipts from start up to end (not included) review the change
// recorded at position mutation (below 0: any change).
bool ReceiptsReviewChanges(const std::vector<Receipt>& receipts, int64_t start, int64_t end,
                           int64_t mutation);

// Whether the host itself saw the changes after position after: the whole
// git diff, or every path read or shown.
bool HasHostReviewCoverageAfter(const Ledger* ledger, int64_t after,
                                const std::vector<std::string>& paths);

namespace detail {
// The first position in [start, min(end, size)) of a successful receipt that
// reviews the change at mutation, or -1. For the queries that hold the index.
int64_t FirstReviewingPosition(const std::vector<Receipt>& receipts, const LedgerIndex& index,
                               int64_t start, int64_t end, int64_t mutation);
}  // namespace detail

}  // namespace quillmar::evidence
