#include "evidence/review_evidence.h"

#include <algorithm>
#include <unordered_set>

#include "evidence/verification.h"

namespace quillmar::evidence {

namespace {

using Positions = LedgerIndex::Positions;

// Positions of the list after position after.
std::pair<Positions::const_iterator, Positions::const_iterator> After(const Positions& list,
                                                                      int64_t after) {
  return {std::upper_bound(list.begin(), list.end(), after), list.end()};
}

// Stored receipt paths are already normalised; only a backslash form needs
// converting to the comparison form.
std::string ComparisonOfStored(const std::string& path) {
  if (path.find('\\') == std::string::npos) return path;
  return ReviewComparisonPath(path);
}

bool ReadNamesTarget(const Receipt& r, std::string_view target) {
  return std::any_of(r.Paths.begin(), r.Paths.end(), [&](const std::string& p) {
    return PathNamesTarget(ComparisonOfStored(p), target);
  });
}

std::unordered_set<std::string> ChangedSet(const std::vector<Receipt>& receipts, int64_t mutation) {
  std::unordered_set<std::string> changed;
  if (mutation < 0) return changed;
  for (const std::string& p : receipts[static_cast<size_t>(mutation)].Paths) {
    if (!p.empty()) changed.insert(p);
  }
  return changed;
}

// One receipt reviewing the change; the command facts are asked lazily so the
// plain-list form parses only the bash commands it reaches.
template <class Facts>
bool ReceiptReviews(const Receipt& r, const std::unordered_set<std::string>& changed,
                    const Facts& facts) {
  if (!r.Success) return false;
  if (r.ToolName == "bash") {
    if (facts.ReviewsChanges()) return true;
    if (!changed.empty() && !facts.MayMutate() && CommandMentionsPaths(r.Command, changed)) {
      return true;
    }
  }
  if (!r.Read) return false;
  if (changed.empty()) return true;
  return std::any_of(r.Paths.begin(), r.Paths.end(),
                     [&](const std::string& p) { return changed.count(p) > 0; });
}

struct IndexedFacts {
  const ReceiptFacts& Facts;
  bool ReviewsChanges() const { return Facts.ReviewsChanges; }
  bool MayMutate() const { return Facts.MayMutate; }
};

struct ParsedFacts {
  const Receipt& R;
  bool ReviewsChanges() const { return CommandReviewsChanges(R.Command); }
  bool MayMutate() const { return BashMayMutate(R.Command); }
};

}  // namespace

namespace detail {

int64_t FirstReviewingPosition(const std::vector<Receipt>& receipts, const LedgerIndex& index,
                               int64_t start, int64_t end, int64_t mutation) {
  const int64_t size = static_cast<int64_t>(receipts.size());
  if (mutation >= size) return -1;
  std::unordered_set<std::string> changed = ChangedSet(receipts, mutation);
  for (int64_t i = std::max<int64_t>(start, 0); i < std::min(end, size); ++i) {
    const Receipt& r = receipts[static_cast<size_t>(i)];
    if (ReceiptReviews(r, changed, IndexedFacts{index.Facts(i)})) return i;
  }
  return -1;
}

}  // namespace detail

bool ReceiptsReviewChanges(const std::vector<Receipt>& receipts, int64_t start, int64_t end,
                           int64_t mutation) {
  const int64_t size = static_cast<int64_t>(receipts.size());
  if (mutation >= size) return false;
  std::unordered_set<std::string> changed = ChangedSet(receipts, mutation);
  for (int64_t i = std::max<int64_t>(start, 0); i < std::min(end, size); ++i) {
    const Receipt& r = receipts[static_cast<size_t>(i)];
    if (ReceiptReviews(r, changed, ParsedFacts{r})) return true;
  }
  return false;
}

StructuredReview HasStructuredReviewAfter(const Ledger* ledger, std::string_view kind,
                                          int64_t after, const std::vector<std::string>& paths) {
  if (ledger == nullptr) return {};
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    auto [it, end] = After(index.SuccessfulOfTool("review_report"), after);
    for (; it != end; ++it) {
      const std::shared_ptr<const ReviewReport>& report = index.Facts(*it).Review;
      if (!report || report->Kind != kind || !report->CoversPaths(paths)) continue;
      return StructuredReview{true, report->HasBlockingFinding(), *report};
    }
    return StructuredReview{};
  });
}

bool HasSuccessfulStructuredReviewAfter(const Ledger* ledger, std::string_view kind, int64_t after,
                                        const std::vector<std::string>& paths) {
  StructuredReview review = HasStructuredReviewAfter(ledger, kind, after, paths);
  return review.Found && !review.Blocking;
}

bool HasSuccessfulReviewReportOfKind(const Ledger* ledger, std::string_view kind) {
  if (ledger == nullptr) return false;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    const Positions& list = index.SuccessfulOfTool("review_report");
    return std::any_of(list.begin(), list.end(), [&](int64_t i) {
      const auto& report = index.Facts(i).Review;
      return report && report->Kind == kind;
    });
  });
}

int64_t CountSuccessfulReviewReportsOfKind(const Ledger* ledger, std::string_view kind) {
  if (ledger == nullptr) return 0;
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    const Positions& list = index.SuccessfulOfTool("review_report");
    return static_cast<int64_t>(std::count_if(list.begin(), list.end(), [&](int64_t i) {
      const auto& report = index.Facts(i).Review;
      return report && report->Kind == kind && !report->HasBlockingFinding();
    }));
  });
}

bool HasReadEvidenceForPath(const Ledger* ledger, std::string_view path) {
  if (ledger == nullptr) return false;
  std::string target = ReviewComparisonPath(path);
  if (target.empty()) return false;
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    for (int64_t i : index.SuccessfulReads()) {
      if (ReadNamesTarget(receipts[static_cast<size_t>(i)], target)) return true;
    }
    for (int64_t i : index.SuccessfulBashWithOutput()) {
      if (index.Facts(i).Content.ShowsPath(target)) return true;
    }
    return false;
  });
}

bool HasCompletedReview(const Ledger* ledger) {
  if (ledger == nullptr) return false;
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    const Positions& mutations = index.SuccessfulMutations();
    const int64_t last = mutations.empty() ? -1 : mutations.back();
    std::vector<std::string> changed =
        last < 0 ? std::vector<std::string>{} : receipts[static_cast<size_t>(last)].Paths;
    auto [it, end] = After(index.SuccessfulOfTool("review_report"), last);
    for (; it != end; ++it) {
      const auto& report = index.Facts(*it).Review;
      if (report && report->Kind == "review" && report->CoversPaths(changed)) return true;
    }
    // The earliest foreground review after the change; with a change, it
    // counts only when a receipt between the two looked at the change, and
    // the earliest such receipt decides for every later review.
    int64_t first_review = -1;
    for (std::string_view tool : {"review", "task"}) {
      auto [r, rend] = After(index.SuccessfulOfTool(tool), last);
      for (; r != rend; ++r) {
        if (!index.Facts(*r).ForegroundReview) continue;
        if (first_review < 0 || *r < first_review) first_review = *r;
        break;
      }
    }
    if (first_review < 0) return false;
    if (last < 0) return true;
    int64_t reviewing = detail::FirstReviewingPosition(receipts, index, last + 1,
                                                       static_cast<int64_t>(receipts.size()), last);
    if (reviewing < 0) return false;
    // Some foreground review must come after the reviewing receipt.
    for (std::string_view tool : {"review", "task"}) {
      auto [r, rend] = After(index.SuccessfulOfTool(tool), reviewing);
      for (; r != rend; ++r) {
        if (index.Facts(*r).ForegroundReview) return true;
      }
    }
    return false;
  });
}

bool HasSuccessfulReviewAfter(const Ledger* ledger, int64_t after) {
  if (ledger == nullptr) return false;
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    const int64_t size = static_cast<int64_t>(receipts.size());
    if (after >= size) return false;
    return detail::FirstReviewingPosition(receipts, index, after + 1, size, after) >= 0;
  });
}

bool HasHostReviewCoverageAfter(const Ledger* ledger, int64_t after,
                                const std::vector<std::string>& paths) {
  if (ledger == nullptr) return false;
  std::vector<std::string> targets;
  for (const std::string& p : NormalizePaths(paths)) targets.push_back(ReviewComparisonPath(p));
  return ledger->Read([&](const std::vector<Receipt>& receipts, const LedgerIndex& index) {
    if (after >= static_cast<int64_t>(receipts.size())) return false;
    auto [b, bend] = After(index.SuccessfulBashWithOutput(), after);
    for (auto it = b; it != bend; ++it) {
      if (index.Facts(*it).Content.WholeGitDiff) return true;
    }
    if (targets.empty()) return false;
    auto [reads, rend] = After(index.SuccessfulReads(), after);
    for (const std::string& target : targets) {
      bool shown = std::any_of(reads, rend, [&](int64_t i) {
        return ReadNamesTarget(receipts[static_cast<size_t>(i)], target);
      });
      if (!shown) {
        shown = std::any_of(b, bend,
                            [&](int64_t i) { return index.Facts(i).Content.ShowsPath(target); });
      }
      if (!shown) return false;
    }
    return true;
  });
}

}  // namespace quillmar::evidence
