#include "evidence/completion_report.h"

#include "base/json.h"
#include "base/text.h"
#include "evidence/queries.h"
#include "evidence/review_evidence.h"
#include "evidence/tool_argument_fields.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;

template <class T, class Decode>
base::Result<void> DecodeList(const nlohmann::json& object, std::string_view key,
                              std::vector<T>& out, Decode decode) {
  const nlohmann::json* value = detail::FindFolded(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_array()) return base::Failf("field {}: want a list", key);
  for (const nlohmann::json& entry : *value) {
    T item;
    if (auto ok = detail::ExpectObject(entry, key); !ok) return ok;
    if (!entry.is_null()) {
      if (auto ok = decode(entry, item); !ok) return ok;
    }
    out.push_back(std::move(item));
  }
  return {};
}

base::Result<void> DecodeEvidence(const nlohmann::json& v, CompletionEvidence& out) {
  for (auto step : {detail::ReadStringField(v, "kind", out.Kind),
                    detail::ReadStringField(v, "summary", out.Summary),
                    detail::ReadStringField(v, "command", out.Command),
                    detail::ReadStringListField(v, "paths", out.Paths)}) {
    if (!step) return step;
  }
  return {};
}

base::Result<void> DecodeCriterion(const nlohmann::json& v, AcceptanceCriterion& out) {
  for (auto step :
       {detail::ReadStringField(v, "id", out.ID), detail::ReadStringField(v, "status", out.Status),
        DecodeList(v, "evidence", out.Evidence, DecodeEvidence)}) {
    if (!step) return step;
  }
  return {};
}

base::Result<CompletionReport> DecodeReport(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(parsed.error());
  if (auto ok = detail::ExpectObject(*parsed, "completion report"); !ok) {
    return base::Fail(ok.error());
  }
  CompletionReport report;
  if (parsed->is_null()) return report;
  for (auto step : {detail::ReadStringField(*parsed, "status", report.Status),
                    detail::ReadStringField(*parsed, "summary", report.Summary),
                    DecodeList(*parsed, "acceptance_criteria", report.Criteria, DecodeCriterion),
                    detail::ReadStringListField(*parsed, "unresolved", report.Unresolved)}) {
    if (!step) return base::Fail(step.error());
  }
  return report;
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
