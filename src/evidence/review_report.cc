#include "evidence/review_report.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "evidence/review_report_internal.h"
#include "evidence/tool_argument_rules.h"
#include "shellparse/bash.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::evidence {

namespace {

using base::ToLower;
using base::TrimSpace;

template <size_t N>
bool In(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

constexpr std::array<std::string_view, 4> kBlockingSeverities = {"block", "blocking", "critical",
                                                                 "error"};
constexpr std::array<std::string_view, 3> kWarningSeverities = {"warn", "warning", "medium"};
constexpr std::array<std::string_view, 12> kGitNoPatchOptions = {
    "-q",          "--quiet",       "-s",        "--silent",    "--brief",   "--no-patch",
    "--name-only", "--name-status", "--numstat", "--shortstat", "--summary", "--check"};

constexpr auto kFindingJson = base::JsonFields<ReviewFinding>(
    "review finding", base::JsonMember("severity", &ReviewFinding::Severity),
    base::JsonMember("summary", &ReviewFinding::Summary),
    base::JsonMember("path", &ReviewFinding::Path), base::JsonMember("line", &ReviewFinding::Line));

constexpr auto kReportJson = base::JsonFields<ReviewReport>(
    "review report", base::JsonMember("kind", &ReviewReport::Kind),
    base::JsonMember("verdict", &ReviewReport::Verdict),
    base::JsonMember("reviewed_paths", &ReviewReport::ReviewedPaths),
    base::JsonMember("findings", &ReviewReport::Findings, kFindingJson),
    base::JsonMember("blocking_findings", &ReviewReport::BlockingFindings, kFindingJson),
    base::JsonMember("non_blocking", &ReviewReport::NonBlocking, kFindingJson),
    base::JsonMember("required_changes", &ReviewReport::RequiredChanges));

base::Result<ReviewReport> DecodeReport(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(parsed.error());
  return base::ReadJsonRecord(*parsed, kReportJson, detail::kToolArgumentRules);
}

std::string_view AfterFirstColon(std::string_view text) {
  size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
}

// The one statement of a line that can show content: parsed without error,
// no here-document, not negated, backgrounded or a coprocess, no
// redirection, a simple command of static words. nullopt otherwise.
struct StaticSimple {
  bool HasAssignments = false;
  std::vector<std::string> Words;
};

std::optional<StaticSimple> ParseStaticSimple(std::string_view command) {
  base::Result<shellparse::File> file = shellparse::ParseBash(command);
  if (!file || file->Stmts.size() != 1 || shellparse::HasHereDoc(&*file)) return std::nullopt;
  const shellparse::Stmt& stmt = *file->Stmts.front();
  if (stmt.Negated || stmt.Background || stmt.Coprocess || !stmt.Redirs.empty() ||
      stmt.Cmd.Kind != shellparse::CommandKind::kSimple) {
    return std::nullopt;
  }
  StaticSimple out;
  out.HasAssignments = !stmt.Cmd.Assigns.empty();
  for (const shellparse::Word& word : stmt.Cmd.Args) {
    std::optional<std::string> text = shellparse::StaticWord(&word);
    if (!text) return std::nullopt;
    out.Words.push_back(std::move(*text));
  }
  if (out.Words.empty()) return std::nullopt;
  return out;
}

ContentCommand AnalyzeArgv(const std::vector<std::string>& argv) {
  ContentCommand out;
  if (argv.empty()) return out;
  std::string program = ToLower(shellparse::WordBase(argv[0]));
  size_t first = 1;
  if (program == "git") {
    if (argv.size() < 2) return out;
    std::string sub = ToLower(argv[1]);
    if (sub != "diff" && sub != "show") return out;
    out.RevisionMode = sub == "show";
    first = 2;
  } else if (program != "cat" && program != "cmp" && program != "diff" && program != "head" &&
             program != "tail") {
    return out;
  }
  for (size_t i = first; i < argv.size(); ++i) {
    std::string lowered = ToLower(argv[i]);
    if (In(lowered, kGitNoPatchOptions) || lowered.starts_with("--stat") ||
        lowered.starts_with("--dirstat")) {
      return ContentCommand{};
    }
    out.Args.push_back(argv[i]);
  }
  out.ShowsContent = true;
  return out;
}

}  // namespace

// ---- reports ---------------------------------------------------------------

base::Result<ReviewReport> ParseReviewReport(std::string_view json) {
  base::Result<ReviewReport> decoded = DecodeReport(json);
  if (!decoded) return base::Fail(base::Wrap(decoded.error(), "invalid review_report JSON"));
  ReviewReport report = std::move(*decoded);
  report.Kind = ToLower(TrimSpace(report.Kind));
  report.Verdict = ToLower(TrimSpace(report.Verdict));
  if (report.Kind != "review" && report.Kind != "security") {
    return base::Failf("review_report.kind must be review or security");
  }
  if (report.Verdict != "pass" && report.Verdict != "warn" && report.Verdict != "block") {
    return base::Failf("review_report.verdict must be pass, warn, or block");
  }
  report.ReviewedPaths = NormalizePaths(report.ReviewedPaths);
  if (report.ReviewedPaths.empty()) {
    return base::Failf("review_report.reviewed_paths must be non-empty");
  }
  if (!report.BlockingFindings.empty() || !report.NonBlocking.empty()) {
    for (ReviewFinding& finding : report.BlockingFindings) {
      if (TrimSpace(finding.Severity).empty()) finding.Severity = "block";
    }
    report.Findings = report.BlockingFindings;
    report.Findings.insert(report.Findings.end(), report.NonBlocking.begin(),
                           report.NonBlocking.end());
  }
  for (ReviewFinding& finding : report.Findings) {
    finding.Severity = std::string(TrimSpace(finding.Severity));
    finding.Summary = std::string(TrimSpace(finding.Summary));
    finding.Path = std::string(TrimSpace(finding.Path));
    if (finding.Summary.empty()) {
      return base::Failf("review_report.findings require a non-empty summary");
    }
    if (finding.Severity.empty()) finding.Severity = "info";
  }
  return report;
}

std::string ReviewComparisonPath(std::string_view path) {
  std::string out = NormalizePath(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return ToLower(out);
}

bool PathNamesTarget(std::string_view p, std::string_view t) {
  if (t.empty()) return false;
  if (p == t) return true;
  return p.size() > t.size() && p.ends_with(t) && p[p.size() - t.size() - 1] == '/';
}

bool ReviewReport::CoversPaths(const std::vector<std::string>& paths) const {
  if (paths.empty()) return !ReviewedPaths.empty();
  std::vector<std::string> reviewed;
  std::vector<std::string> reviewed_compare;
  for (const std::string& path : ReviewedPaths) {
    std::string normalized = NormalizePath(path);
    if (normalized.empty()) continue;
    reviewed_compare.push_back(ReviewComparisonPath(normalized));
    reviewed.push_back(std::move(normalized));
  }
  for (const std::string& path : paths) {
    std::string wanted = NormalizePath(path);
    if (wanted.empty()) continue;
    if (std::find(reviewed.begin(), reviewed.end(), wanted) != reviewed.end()) continue;
    std::string wanted_compare = ReviewComparisonPath(wanted);
    bool covered =
        std::any_of(reviewed_compare.begin(), reviewed_compare.end(), [&](const std::string& r) {
          return PathNamesTarget(r, wanted_compare) ||
                 (r.find('/') != std::string::npos && PathNamesTarget(wanted_compare, r));
        });
    if (!covered) return false;
  }
  return true;
}

bool ReviewReport::HasBlockingFinding() const {
  if (Verdict == "block") return true;
  return std::any_of(Findings.begin(), Findings.end(), [](const ReviewFinding& f) {
    return In(ToLower(f.Severity), kBlockingSeverities);
  });
}

std::vector<std::string> ReviewReport::WarningSummaries() const {
  std::vector<std::string> out;
  if (Verdict == "warn") out.emplace_back("review verdict=warn");
  for (const ReviewFinding& f : Findings) {
    if (!In(ToLower(f.Severity), kWarningSeverities)) continue;
    out.push_back(f.Path.empty() ? f.Summary : f.Path + ": " + f.Summary);
  }
  return out;
}

// ---- commands --------------------------------------------------------------

bool ContentCommand::ShowsPath(std::string_view target) const {
  if (!ShowsContent || target.empty()) return false;
  for (const std::string& arg : Args) {
    bool names = RevisionMode ? ArgNamesGitRevisionPath(arg, target) : ArgNamesPath(arg, target);
    if (names) return true;
  }
  return false;
}

ContentCommand AnalyzeContentCommand(std::string_view command) {
  std::optional<StaticSimple> simple = ParseStaticSimple(command);
  if (!simple) return {};
  ContentCommand out = AnalyzeArgv(simple->Words);
  out.WholeGitDiff = !simple->HasAssignments && simple->Words.size() == 2 &&
                     ToLower(shellparse::WordBase(simple->Words[0])) == "git" &&
                     ToLower(simple->Words[1]) == "diff";
  return out;
}

bool CommandShowsWholeGitDiff(std::string_view command) {
  return AnalyzeContentCommand(command).WholeGitDiff;
}

bool CommandShowsContentForPath(std::string_view command, std::string_view target) {
  return AnalyzeContentCommand(command).ShowsPath(target);
}

bool ContentArgvShowsPath(const std::vector<std::string>& argv, std::string_view target) {
  return AnalyzeArgv(argv).ShowsPath(target);
}

bool ArgNamesPath(std::string_view arg, std::string_view target) {
  std::string path = ReviewComparisonPath(arg);
  if (path.empty() || path.front() == '-') return false;
  if (PathNamesTarget(path, target)) return true;
  if (path.find(':') == std::string::npos) return false;
  return PathNamesTarget(ReviewComparisonPath(AfterFirstColon(arg)), target);
}

bool ArgNamesGitRevisionPath(std::string_view arg, std::string_view target) {
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == arg.size()) return false;
  return PathNamesTarget(ReviewComparisonPath(arg.substr(colon + 1)), target);
}

bool CommandReviewsChanges(std::string_view command) {
  std::optional<shellparse::TopLevelSplit> split = shellparse::SplitTopLevel(command);
  if (!split) return false;
  for (const std::string& segment : split->Segments) {
    std::optional<std::string> normalized = shellsafe::NormalizeBashSafeRedirectsForMatch(segment);
    shellparse::StaticFieldsResult fields =
        shellparse::StaticFields(normalized ? *normalized : segment);
    if (!fields.Reason.empty() || fields.Fields.empty()) continue;
    std::string program = ToLower(shellparse::WordBase(fields.Fields[0]));
    if (program == "diff" || program == "cmp") return true;
    if (program == "git" && fields.Fields.size() > 1) {
      std::string sub = ToLower(fields.Fields[1]);
      if (sub == "diff" || sub == "status" || sub == "show") return true;
    }
  }
  return false;
}

bool CommandMentionsPaths(std::string_view command, const std::unordered_set<std::string>& paths) {
  std::string text = ToLower(command);
  std::replace(text.begin(), text.end(), '\\', '/');
  for (const std::string& path : paths) {
    std::string want = ToLower(path);
    std::replace(want.begin(), want.end(), '\\', '/');
    if (!want.empty() && text.find(want) != std::string::npos) return true;
  }
  return false;
}

// ---- receipts --------------------------------------------------------------

namespace {

bool ShellReceiptShowsOutput(const Receipt& r) {
  std::string tool = ToLower(TrimSpace(r.ToolName));
  return (tool == "bash" || tool == "shell") && r.Success && (!r.ExitCode || *r.ExitCode == 0) &&
         r.Verification != "failed" && r.OutputBytes > 0;
}

}  // namespace

bool ReceiptShowsWholeGitDiff(const Receipt& receipt) {
  return ShellReceiptShowsOutput(receipt) && CommandShowsWholeGitDiff(receipt.Command);
}

bool ReceiptShowsContentForPath(std::string_view path, const Receipt& receipt) {
  std::string target = ReviewComparisonPath(path);
  return !target.empty() && ShellReceiptShowsOutput(receipt) &&
         CommandShowsContentForPath(receipt.Command, target);
}

bool SuccessfulForegroundReviewReceipt(const Receipt& receipt) {
  if (!receipt.Success) return false;
  if (receipt.ToolName == "review") return true;
  if (receipt.ToolName != "task" || receipt.Profile != "review") return false;
  base::Result<nlohmann::json> args = base::ParseJson(receipt.Args);
  if (!args || !args->is_object()) return false;
  auto background = args->find("run_in_background");
  if (background == args->end() || background->is_null()) return true;
  return background->is_boolean() && !background->get<bool>();
}

bool CompletedStructuredReviewReceipt(const std::vector<std::string>& paths,
                                      const Receipt& receipt) {
  if (!receipt.Success || receipt.ToolName != "review_report") return false;
  base::Result<ReviewReport> report = ParseReviewReport(receipt.Args);
  return report && report->Kind == "review" && report->CoversPaths(paths);
}

}  // namespace quillmar::evidence
