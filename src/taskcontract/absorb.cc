// Receipt absorption: how one receipt moves requirements, checks and
// obligations, how a turn's contract is rebuilt, and how a sub-agent's
// contract merges into its parent's.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "evidence/pathclass.h"
#include "evidence/review_report.h"
#include "evidence/verification.h"
#include "taskcontract/contract.h"
#include "taskcontract/writer.h"

namespace quillmar::taskcontract {

namespace {

bool IsShellTool(std::string_view name) {
  std::string lowered = base::ToLower(base::TrimSpace(name));
  return lowered == "bash" || lowered == "shell";
}

bool SameTargets(std::vector<evidence::TargetKey> a, std::vector<evidence::TargetKey> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

bool IsPromotedOrigin(std::string_view origin) {
  return origin == kReasonApprovedPlan || origin == kReasonActiveGoal;
}

// The file and folder paths of an obligation's targets.
std::vector<std::string> ObligationTargetPaths(const Obligation& obligation) {
  std::vector<std::string> paths;
  for (const evidence::TargetKey& key : obligation.Targets) {
    size_t colon = key.find(':');
    if (colon == std::string::npos) continue;
    std::string_view kind = std::string_view(key).substr(0, colon);
    std::string_view rest = std::string_view(key).substr(colon + 1);
    if ((kind == "file" || kind == "dir") && !rest.empty()) paths.emplace_back(rest);
  }
  return paths;
}

// The effect profile of an executed call, as the duties of a write read it.
evidence::EffectProfile ProfileFromReceipt(const evidence::Receipt& receipt,
                                           std::string_view root) {
  evidence::EffectProfile profile;
  if (receipt.DeliveryScope == evidence::WriteScope::kScratch) {
    profile.Known = true;
    profile.ReadOnly = true;
    profile.Reason = "scratch_write";
    return profile;
  }
  std::string args = receipt.Args;
  if ((args.empty() || args == "null") && !receipt.Command.empty()) {
    args = nlohmann::json{{"command", receipt.Command}}.dump();
  }
  evidence::EffectInput input;
  input.Name = receipt.ToolName;
  input.Args = args;
  input.ReadOnly = receipt.Read && !receipt.Write && !receipt.Mutation;
  input.Paths = receipt.Paths;
  input.WorkspaceRoot = std::string(root);
  profile = evidence::ClassifyEffect(std::move(input));

  // A call that names nothing and reports no write is a reader whose tool
  // merely lacks effect hints; it must not charge write duties.
  bool beyond_workspace = profile.RepoMetadata || profile.HostState || profile.ExternalState;
  bool named_nothing =
      receipt.Paths.empty() && receipt.Command.empty() && !IsShellTool(receipt.ToolName);
  if (named_nothing && (!receipt.Write || !(beyond_workspace || profile.Destructive)) &&
      profile.Targets.empty() &&
      ((!profile.Known && !profile.ReadOnly) || profile.Reason == kReasonOpaqueWriter) &&
      !beyond_workspace) {
    evidence::EffectProfile reader;
    reader.Known = true;
    reader.ReadOnly = true;
    reader.Reason = "read_only";
    return reader;
  }
  return profile;
}

bool IsDeliveryFloor(std::string_view floor) {
  return floor == "deliver" || floor == "quality" || floor == "delivery";
}

// The shape of complete_step's citations; any other shape cites nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeCitations(
    std::string_view args) {
  nlohmann::json value = nlohmann::json::parse(args, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  auto evidence = value.find("evidence");
  if (evidence == value.end() || evidence->is_null()) return out;
  if (!evidence->is_array()) return std::nullopt;
  for (const nlohmann::json& entry : *evidence) {
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!entry.is_object()) return std::nullopt;
    std::string fields[2];
    const char* const keys[2] = {"kind", "criterion_id"};
    for (int i = 0; i < 2; ++i) {
      auto field = entry.find(keys[i]);
      if (field == entry.end() || field->is_null()) continue;
      if (!field->is_string()) return std::nullopt;
      fields[i] = field->get<std::string>();
    }
    out.emplace_back(std::move(fields[0]), std::move(fields[1]));
  }
  return out;
}

EvidenceKind CitedKind(std::string_view kind) {
  if (kind == "diff" || kind == "files") return kEvidenceMutation;
  if (kind == "review") return kEvidenceReview;
  if (kind == "verification") return kEvidenceVerification;
  return kEvidenceRead;
}

}  // namespace

bool Contract::HasRequiredRequirement() const {
  return std::any_of(Requirements.begin(), Requirements.end(),
                     [](const Requirement& requirement) { return requirement.Required; });
}

bool Contract::ObligationSatisfied(const Obligation& obligation) const {
  if (IsPromotedOrigin(obligation.Origin)) {
    if (obligation.Kind == kObligationTodo) return HasRequiredRequirement();
    if (obligation.Kind == kObligationAcceptanceCriteria) {
      return HasRequiredRequirement() &&
             std::all_of(Requirements.begin(), Requirements.end(), [](const Requirement& r) {
               return !r.Required || r.Status == kStatusSatisfied;
             });
    }
  }
  return !obligation.SatisfiedBy.empty();
}

void Contract::AddObligation(const Obligation& obligation) {
  for (Obligation& existing : Obligations) {
    if (existing.Kind != obligation.Kind || !SameTargets(existing.Targets, obligation.Targets) ||
        ObligationSatisfied(existing)) {
      continue;
    }
    existing.Enforcement = std::max(existing.Enforcement, obligation.Enforcement);
    existing.Since = std::max(existing.Since, obligation.Since);
    return;
  }
  Obligations.push_back(obligation);
}

void Contract::PromoteCriteriaStrict(std::string_view origin) {
  if (!HasRequiredRequirement()) return;
  for (std::string_view kind : {kObligationAcceptanceCriteria, kObligationTodo}) {
    Obligation obligation;
    obligation.Kind = std::string(kind);
    obligation.Enforcement = kEnforcementStrict;
    obligation.Origin = std::string(origin);
    AddObligation(obligation);
  }
}

template <class Match>
void Contract::SatisfyKindAfterMatching(std::string_view kind, int64_t sequence,
                                        const evidence::Receipt& receipt, Match match) {
  if (receipt.Verification == "failed") return;
  for (Obligation& obligation : Obligations) {
    if (obligation.Kind != kind || obligation.Since > sequence || !match(obligation)) continue;
    if (std::find(obligation.SatisfiedBy.begin(), obligation.SatisfiedBy.end(), sequence) ==
        obligation.SatisfiedBy.end()) {
      obligation.SatisfiedBy.push_back(sequence);
    }
  }
}

void Contract::ResetKind(std::string_view kind, int64_t sequence) {
  for (Obligation& obligation : Obligations) {
    if (obligation.Kind != kind) continue;
    obligation.SatisfiedBy.clear();
    obligation.Since = sequence;
  }
}

void Contract::InvalidateAfterWrite(int64_t sequence,
                                    const std::vector<evidence::TargetKey>& keys) {
  static constexpr std::string_view kReset[] = {
      kObligationSignoff,          kObligationDiffReview,        kObligationSecurityReview,
      kObligationFullVerification, kObligationIndependentReview, kObligationTargetedVerification};
  for (Obligation& obligation : Obligations) {
    if (std::find(std::begin(kReset), std::end(kReset), obligation.Kind) == std::end(kReset)) {
      continue;
    }
    if (!ObligationSatisfied(obligation)) continue;
    // Two independent reviews are enough for the turn; later edits do not
    // ask for a third.
    if (obligation.Kind == kObligationIndependentReview && independent_reviews_ >= 2) continue;
    if (obligation.Kind != kObligationFullVerification && !obligation.Targets.empty() &&
        !keys.empty() &&
        std::none_of(keys.begin(), keys.end(), [&](const evidence::TargetKey& key) {
          return std::find(obligation.Targets.begin(), obligation.Targets.end(), key) !=
                 obligation.Targets.end();
        })) {
      continue;
    }
    obligation.SatisfiedBy.clear();
    obligation.Since = sequence;
  }
}

void Contract::SyncActiveGoalTodos(const evidence::Receipt& receipt) {
  bool goal = std::any_of(Obligations.begin(), Obligations.end(),
                          [](const Obligation& o) { return o.Origin == kReasonActiveGoal; });
  if (!goal || receipt.Todos.empty()) return;
  std::map<std::string, std::string, std::less<>> statuses;
  for (const evidence::TodoItem& todo : receipt.Todos) {
    statuses[std::string(base::TrimSpace(todo.Content))] =
        std::string(base::TrimSpace(todo.Status));
  }
  for (Requirement& requirement : Requirements) {
    auto found = statuses.find(base::TrimSpace(requirement.Text));
    if (found == statuses.end()) continue;
    requirement.Status = found->second == "completed" ? kStatusSatisfied : kStatusPending;
  }
}

bool Contract::FullVerificationSatisfied(const evidence::Receipt& receipt) const {
  int64_t verification_checks = 0;
  bool all_commands = true;
  for (const Check& check : Checks) {
    if (check.Kind != kCheckVerification) continue;
    if (check.Status != kStatusSatisfied) return false;
    ++verification_checks;
    if (base::TrimSpace(check.Command).empty()) all_commands = false;
  }
  if (verification_checks > 0 && all_commands) return true;
  return evidence::IsFullVerificationCommand(receipt.Command);
}

void Contract::SatisfyReviewReceipt(int64_t sequence, const evidence::Receipt& receipt,
                                    const evidence::EffectProfile& profile) {
  if (!receipt.Success) return;
  auto covered_by = [](const evidence::ReviewReport& report) {
    return [&report](const Obligation& o) { return report.CoversPaths(ObligationTargetPaths(o)); };
  };
  if (receipt.ToolName == "review_report") {
    base::Result<evidence::ReviewReport> parsed = evidence::ParseReviewReport(receipt.Args);
    if (!parsed) return;
    const evidence::ReviewReport& report = *parsed;
    std::string_view specific = report.Kind == "review"     ? kObligationIndependentReview
                                : report.Kind == "security" ? kObligationSecurityReview
                                                            : std::string_view();
    if (!report.HasBlockingFinding()) {
      SatisfyKindAfterMatching(kObligationDiffReview, sequence, receipt, covered_by(report));
      if (!specific.empty()) {
        SatisfyKindAfterMatching(specific, sequence, receipt, covered_by(report));
      }
      return;
    }
    // A blocking review reopens the duties it covers, whenever they arose.
    for (Obligation& obligation : Obligations) {
      bool kind = obligation.Kind == kObligationDiffReview ||
                  (!specific.empty() && obligation.Kind == specific);
      if (!kind || !report.CoversPaths(ObligationTargetPaths(obligation))) continue;
      obligation.SatisfiedBy.clear();
      obligation.Since = sequence;
    }
    return;
  }
  if (evidence::ReceiptShowsWholeGitDiff(receipt)) {
    SatisfyKindAfterMatching(kObligationDiffReview, sequence, receipt,
                             [](const Obligation&) { return true; });
    return;
  }
  if (IsShellTool(receipt.ToolName)) {
    SatisfyKindAfterMatching(kObligationDiffReview, sequence, receipt, [&](const Obligation& o) {
      std::vector<std::string> paths = ObligationTargetPaths(o);
      return !paths.empty() && std::all_of(paths.begin(), paths.end(), [&](const auto& path) {
        return evidence::ReceiptShowsContentForPath(path, receipt);
      });
    });
    return;
  }
  if (receipt.Read) {
    evidence::ReviewReport report;
    for (const evidence::Target& target : profile.Targets) {
      std::string_view path = base::TrimSpace(target.Path);
      if (!path.empty()) report.ReviewedPaths.emplace_back(path);
    }
    SatisfyKindAfterMatching(kObligationDiffReview, sequence, receipt, covered_by(report));
  }
}

void Contract::SatisfyFromReceipt(int64_t sequence, const evidence::Receipt& receipt,
                                  const evidence::EffectProfile& profile) {
  auto every = [](const Obligation&) { return true; };
  if (receipt.ToolName == "todo_write" && receipt.Success) {
    SyncActiveGoalTodos(receipt);
    SatisfyKindAfterMatching(kObligationTodo, sequence, receipt, every);
  }
  if (!receipt.Command.empty() && receipt.Success &&
      evidence::BashCommandIsVerification(receipt.Command)) {
    bool failed = receipt.Verification == "failed" ||
                  (receipt.ExitCode.has_value() && *receipt.ExitCode != 0);
    if (failed) {
      // A failing check says nothing holds any more, whatever it targeted,
      // and the failure proves no review either.
      ResetKind(kObligationTargetedVerification, sequence);
      ResetKind(kObligationFullVerification, sequence);
      return;
    }
    SatisfyKindAfterMatching(kObligationTargetedVerification, sequence, receipt, every);
    if (FullVerificationSatisfied(receipt)) {
      SatisfyKindAfterMatching(kObligationFullVerification, sequence, receipt, every);
    }
  }
  SatisfyReviewReceipt(sequence, receipt, profile);
}

void Contract::ResolveCitedCriteria(const evidence::Receipt& receipt) {
  if (receipt.Args.empty()) return;
  auto citations = DecodeCitations(receipt.Args);
  if (!citations) return;
  for (const auto& [kind, criterion] : *citations) {
    std::string_view id = base::TrimSpace(criterion);
    if (id.empty()) continue;
    for (Requirement& requirement : Requirements) {
      if (requirement.Id != id) continue;
      requirement.Status = kStatusSatisfied;
      requirement.Evidence.push_back(EvidenceRef{CitedKind(kind), epoch_, "complete_step", true});
      break;
    }
  }
}

void Contract::AbsorbReceipt(int64_t sequence, std::string_view root, bool tests_forbidden,
                             bool require_full_verification, const evidence::Receipt& receipt) {
  Observe(receipt);
  auto every = [](const Obligation&) { return true; };
  if (receipt.ToolName == "complete_step" && receipt.Success) {
    SatisfyKindAfterMatching(kObligationSignoff, sequence, receipt, every);
    ResolveCitedCriteria(receipt);
  }
  if (receipt.Success && receipt.ToolName == "review_report") {
    base::Result<evidence::ReviewReport> report = evidence::ParseReviewReport(receipt.Args);
    if (report && report->Kind == "review" && !report->HasBlockingFinding()) {
      ++independent_reviews_;
    }
  }
  if (!receipt.Success) return;

  evidence::EffectProfile profile = ProfileFromReceipt(receipt, root);
  if (!profile.MutatesState()) {
    SatisfyFromReceipt(sequence, receipt, profile);
    return;
  }
  std::vector<evidence::TargetKey> keys = profile.TargetKeys();
  InvalidateAfterWrite(sequence, keys);
  for (const Obligation& obligation :
       MapWriter(sequence, root, tests_forbidden, profile).Obligations) {
    if (obligation.Kind == kObligationIndependentReview && independent_reviews_ >= 2) continue;
    AddObligation(obligation);
  }
  bool delivers =
      !IsScratchWriter(root, profile) && (profile.WorkspaceWrite || profile.RepoMetadata);
  auto demand_full_verification = [&](std::string_view origin) {
    Obligation obligation;
    obligation.Kind = std::string(kObligationFullVerification);
    obligation.Enforcement = tests_forbidden ? kEnforcementAdvisory : kEnforcementStrict;
    obligation.Origin = std::string(origin);
    obligation.Since = sequence;
    obligation.Targets = keys;
    AddObligation(obligation);
  };
  if (require_full_verification && delivers) demand_full_verification(kReasonUserConstraint);
  if (IsDeliveryFloor(receipt.PolicyFloor) && delivers) {
    demand_full_verification(kReasonPolicyFloor);
  }
  SatisfyKindAfterMatching(kObligationActionReceipt, sequence, receipt, every);
}

void Contract::ApplyDelegated(const DelegatedContract& child) {
  for (const Requirement& requirement : child.Requirements) {
    AddRequirement(requirement.Id, requirement.Text, requirement.Required);
  }
  for (const Check& check : child.Checks) AddCheck(check.Command);
  for (const Obligation& obligation : child.Obligations) AddObligation(obligation);
}

Contract Rebuild(const RebuildFacts& facts) {
  Contract contract = facts.Plan ? FromPlan(*facts.Plan) : Contract();
  for (const PlanCriterion& criterion : facts.GoalCriteria) {
    std::string id(base::TrimSpace(criterion.Id));
    if (id.empty()) id = "g" + std::to_string(contract.Requirements.size() + 1);
    contract.AddRequirement(id, criterion.Text, true);
  }
  if (!facts.Plan) {
    int64_t position = 0;
    for (const evidence::TodoItem& todo : facts.Todos) {
      std::string id = "t" + std::to_string(++position);
      contract.AddRequirement(id, todo.Content, true);
      if (todo.Status == "completed") contract.Resolve(id, kStatusSatisfied, {});
    }
  }
  if (facts.HasApprovedPlan) {
    contract.PromoteCriteriaStrict(kReasonApprovedPlan);
  } else if (facts.HasActiveGoal) {
    contract.PromoteCriteriaStrict(kReasonActiveGoal);
  }
  for (const std::string& command : facts.ProjectChecks) contract.AddCheck(command);
  int64_t sequence = 0;
  for (const evidence::Receipt& receipt : facts.Receipts) {
    contract.AbsorbReceipt(++sequence, facts.WorkspaceRoot, facts.TestsForbidden,
                           facts.RequireFullVerification, receipt);
  }
  return contract;
}

}  // namespace quillmar::taskcontract
