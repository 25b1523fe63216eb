#include "evidence/completion_report.h"

#include "base/json.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "evidence/queries.h"
#include "evidence/review_evidence.h"
#include "evidence/tool_argument_rules.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;

constexpr auto kEvidenceJson = base::JsonFields<CompletionEvidence>(
    "evidence", base::JsonMember("kind", &CompletionEvidence::Kind),
    base::JsonMember("summary", &CompletionEvidence::Summary),
    base::JsonMember("command", &CompletionEvidence::Command),
    base::JsonMember("paths", &CompletionEvidence::Paths));

constexpr auto kCriterionJson = base::JsonFields<AcceptanceCriterion>(
    "acceptance_criteria", base::JsonMember("id", &AcceptanceCriterion::ID),
    base::JsonMember("status", &AcceptanceCriterion::Status),
    base::JsonMember("evidence", &AcceptanceCriterion::Evidence, kEvidenceJson));

constexpr auto kReportJson = base::JsonFields<CompletionReport>(
    "completion report", base::JsonMember("status", &CompletionReport::Status),
    base::JsonMember("summary", &CompletionReport::Summary),
    base::JsonMember("acceptance_criteria", &CompletionReport::Criteria, kCriterionJson),
    base::JsonMember("unresolved", &CompletionReport::Unresolved));

base::Result<CompletionReport> DecodeReport(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(parsed.error());
  return base::ReadJsonRecord(*parsed, kReportJson, detail::kToolArgumentRules);
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

bool EvidenceBacked(const Ledger* ledger, const CompletionEvidence& evidence) {
  if (evidence.Kind == "diff") return HasSuccessfulWrite(ledger, evidence.Paths);
  if (evidence.Kind == "files") return HasSuccessfulReadOrWrite(ledger, evidence.Paths);
  // A verification is backed only by a run whose success means the command
  // passed: "go test ./... || true" succeeds whatever the tests do.
  if (evidence.Kind == "verification")
    return HasSuccessfulVerifyingCommand(ledger, evidence.Command);
  if (evidence.Kind == "review") return HasCompletedReview(ledger);
  return false;  // "manual" and anything else: nothing the host saw
}

}  // namespace

base::Result<CompletionReport> ParseCompletionReport(std::string_view json) {
  base::Result<CompletionReport> decoded = DecodeReport(json);
  if (!decoded) return base::Fail(base::Wrap(decoded.error(), "invalid complete_subtask JSON"));
  CompletionReport report = std::move(*decoded);
  report.Status = ToLower(TrimSpace(report.Status));
  if (!OneOf(report.Status, {"complete", "partial", "blocked", "failed"})) {
    return base::Failf("complete_subtask.status must be complete, partial, blocked, or failed");
  }
  report.Summary = std::string(TrimSpace(report.Summary));
  if (report.Summary.empty()) return base::Failf("complete_subtask.summary is required");
  for (size_t j = 0; j < report.Criteria.size(); ++j) {
    AcceptanceCriterion& criterion = report.Criteria[j];
    criterion.ID = std::string(TrimSpace(criterion.ID));
    if (criterion.ID.empty()) return base::Failf("acceptance_criteria[{}].id is required", j);
    criterion.Status = ToLower(TrimSpace(criterion.Status));
    if (criterion.Status != "satisfied" && criterion.Status != "unsatisfied") {
      return base::Failf("acceptance_criteria[{}].status must be satisfied or unsatisfied", j);
    }
    for (size_t i = 0; i < criterion.Evidence.size(); ++i) {
      CompletionEvidence& evidence = criterion.Evidence[i];
      evidence.Kind = ToLower(TrimSpace(evidence.Kind));
      if (evidence.Kind == "manual" || evidence.Kind == "review") continue;
      if (evidence.Kind == "verification") {
        if (TrimSpace(evidence.Command).empty()) {
          return base::Failf("acceptance_criteria[{}].evidence[{}]: verification requires command",
                             j, i);
        }
        continue;
      }
      if (evidence.Kind == "diff" || evidence.Kind == "files") {
        if (evidence.Paths.empty()) {
          return base::Failf("acceptance_criteria[{}].evidence[{}]: {} requires paths", j, i,
                             evidence.Kind);
        }
        continue;
      }
      return base::Failf("acceptance_criteria[{}].evidence[{}].kind is not a known evidence kind",
                         j, i);
    }
  }
  return report;
}

std::optional<CompletionReport> LatestCompletionReport(const Ledger* ledger) {
  if (ledger == nullptr) return std::nullopt;
  return ledger->Read([](const std::vector<Receipt>& receipts,
                         const LedgerIndex& index) -> std::optional<CompletionReport> {
    const LedgerIndex::Positions& reports = index.SuccessfulOfTool("complete_subtask");
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
      base::Result<CompletionReport> report =
          ParseCompletionReport(receipts[static_cast<size_t>(*it)].Args);
      if (report) return std::move(*report);
    }
    return std::nullopt;
  });
}

std::optional<std::string> CriterionUnbackedReason(const Ledger* ledger,
                                                   const AcceptanceCriterion& criterion) {
  if (criterion.Evidence.empty()) return "claimed satisfied with no evidence";
  for (const CompletionEvidence& evidence : criterion.Evidence) {
    if (EvidenceBacked(ledger, evidence)) return std::nullopt;
  }
  return "no host receipt backs the cited evidence";
}

std::pair<CompletionReport, std::vector<std::string>> AdjudicateCompletion(
    const Ledger* ledger, CompletionReport report) {
  std::vector<std::string> reasons;
  if (ledger == nullptr) return {std::move(report), reasons};
  for (AcceptanceCriterion& criterion : report.Criteria) {
    if (criterion.Status != "satisfied") continue;
    std::optional<std::string> why = CriterionUnbackedReason(ledger, criterion);
    if (!why) continue;
    criterion.Status = "unsatisfied";
    reasons.push_back(criterion.ID + ": " + *why);
  }
  if (!reasons.empty() && report.Status == "complete") report.Status = "partial";
  return {std::move(report), std::move(reasons)};
}

}  // namespace quillmar::evidence
