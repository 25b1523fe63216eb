// The structured result a review sub-agent submits through review_report,
// its validation, and the receipt-level tests of review evidence: whether a
// shell command showed the whole git diff or the content of a given path,
// whether a command reviews changes, whether a receipt is a finished
// foreground review or a completed structured one. The ledger queries built
// on them live in review_evidence.h. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "evidence/records.h"

namespace quillmar::evidence {

using ReviewKind = std::string;     // "review" or "security"
using ReviewVerdict = std::string;  // "pass", "warn" or "block"

struct ReviewFinding {
  std::string Severity;
  std::string Summary;
  std::string Path;
  int64_t Line = 0;

  bool operator==(const ReviewFinding&) const = default;
};

struct ReviewReport {
  ReviewKind Kind;
  ReviewVerdict Verdict;
  std::vector<std::string> ReviewedPaths;
  std::vector<ReviewFinding> Findings;
  std::vector<ReviewFinding> BlockingFindings;
  std::vector<ReviewFinding> NonBlocking;
  std::vector<std::string> RequiredChanges;

  // Every requested path is covered by a reviewed path; with none requested,
  // covered when anything was reviewed.
  bool CoversPaths(const std::vector<std::string>& paths) const;
  // The verdict is "block" or a finding has a blocking severity.
  bool HasBlockingFinding() const;
  // A line for a "warn" verdict and one per finding of a warning severity
  // ("path: summary", or the summary alone).
  std::vector<std::string> WarningSummaries() const;

  bool operator==(const ReviewReport&) const = default;
};

// Decodes and validates a report; the first failing check is returned.
[[nodiscard]] base::Result<ReviewReport> ParseReviewReport(std::string_view json);

// The comparison form of a path: normalised, slashes forward, lower case.
std::string ReviewComparisonPath(std::string_view path);
// Whether path p (comparison form) names target t: equal, or p ends with "/" + t.
bool PathNamesTarget(std::string_view p, std::string_view t);

// ---- commands that show content --------------------------------------------

// What a command line can show, worked out once: whether it is a plain
// "git diff", and which paths the arguments of a content command (cat, cmp,
// diff, head, tail, git diff, git show) name.
struct ContentCommand {
  bool WholeGitDiff = false;
  bool ShowsContent = false;      // a content command with no no-patch option
  bool RevisionMode = false;      // git show: only REV:path arguments count
  std::vector<std::string> Args;  // the examined arguments, as written

  bool ShowsPath(std::string_view target) const;  // target in comparison form
};
// The facts of a command line that is one static simple command; nothing
// for any other line.
ContentCommand AnalyzeContentCommand(std::string_view command);

// The line is exactly "git diff".
bool CommandShowsWholeGitDiff(std::string_view command);
// The line is a content command whose arguments name target (comparison form).
bool CommandShowsContentForPath(std::string_view command, std::string_view target);

// Whether the command is a diff, cmp, git diff, git status or git show.
bool CommandReviewsChanges(std::string_view command);
// Whether the command mentions any of the paths as a substring, slashes
// forward and letter case ignored.
bool CommandMentionsPaths(std::string_view command, const std::unordered_set<std::string>& paths);

// ---- receipts --------------------------------------------------------------

// A shell receipt whose output was shown ran exactly "git diff".
bool ReceiptShowsWholeGitDiff(const Receipt& receipt);
// A shell receipt whose output was shown ran a content command naming path.
bool ReceiptShowsContentForPath(std::string_view path, const Receipt& receipt);
// A successful review run in the foreground: the review tool, or a task of
// profile "review" not sent to the background.
bool SuccessfulForegroundReviewReceipt(const Receipt& receipt);
// A successful review_report of kind "review" that covers the paths.
bool CompletedStructuredReviewReceipt(const std::vector<std::string>& paths,
                                      const Receipt& receipt);

}  // namespace quillmar::evidence
