#include "taskcontract/contract.h"

#include <algorithm>
#include <string>
#include <utility>

#include "evidence/effects.h"
#include "evidence/verification.h"

namespace quillmar::taskcontract {

std::string_view String(PolicyFloor floor) {
  return floor == kPolicyFloorDelivery ? "delivery" : "standard";
}

std::string_view String(StopDisposition disposition) {
  switch (disposition) {
    case kStopContinue:
      return "continue";
    case kStopPartial:
      return "partial";
    case kStopBlocked:
      return "blocked";
    default:
      return "ready";
  }
}

std::string_view String(Verdict verdict) {
  switch (verdict) {
    case kVerdictContinue:
      return "continue";
    case kVerdictBlocked:
      return "blocked";
    case kVerdictComplete:
      return "complete";
    case kVerdictPartial:
      return "partial";
    default:
      return "uncertain";
  }
}

namespace {

void AppendCriteria(Contract& contract, const std::vector<PlanCriterion>& criteria,
                    std::string_view prefix, std::string_view kind, bool required) {
  int64_t position = 0;
  for (const PlanCriterion& criterion : criteria) {
    ++position;
    Requirement requirement;
    requirement.Id =
        criterion.Id.empty() ? std::string(prefix) + std::to_string(position) : criterion.Id;
    requirement.Kind = std::string(kind);
    requirement.Text = criterion.Text;
    requirement.Required = required;
    contract.Requirements.push_back(std::move(requirement));
  }
}

// A receipt's evidence only proves anything when the call, its verification
// and its exit status all succeeded.
bool ReceiptSucceeded(const evidence::Receipt& receipt) {
  return receipt.Success && receipt.Verification != "failed" &&
         !(receipt.ExitCode.has_value() && *receipt.ExitCode != 0);
}

EvidenceKind KindOf(const evidence::Receipt& receipt) {
  if (receipt.ToolName == "review_report") return kEvidenceReview;
  if (!receipt.Command.empty() && evidence::BashCommandIsVerification(receipt.Command)) {
    return kEvidenceVerification;
  }
  if (receipt.Mutation || receipt.Write) return kEvidenceMutation;
  return kEvidenceRead;
}

// Proven before the latest mutation only: some evidence succeeded, and none
// of the successful evidence is a mutation or as recent as the epoch.
bool ProofPredates(const std::vector<EvidenceRef>& evidence, uint64_t epoch) {
  bool any_success = false;
  for (const EvidenceRef& ref : evidence) {
    if (!ref.Success) continue;
    any_success = true;
    if (ref.Kind == kEvidenceMutation || ref.MutationEpoch >= epoch) return false;
  }
  return any_success;
}

}  // namespace

Contract FromPlan(const PlanFacts& facts) {
  Contract contract;
  AppendCriteria(contract, facts.AcceptanceCriteria, "r", "behavior", true);
  AppendCriteria(contract, facts.Regressions, "g", "regression", true);
  AppendCriteria(contract, facts.Optional, "o", "behavior", false);
  for (const std::string& command : facts.Verifications) contract.AddCheck(command);
  Signals signals;
  signals.MediumRisk = facts.Risky;
  signals.Anchored = !facts.Touchpoints.empty();
  signals.MultiFile = facts.Touchpoints.size() > 1;
  signals.Paths = facts.Touchpoints;
  contract.MergeSignals(signals);
  return contract;
}

void Contract::AddRequirement(std::string_view id, std::string_view text, bool required) {
  for (Requirement& requirement : Requirements) {
    if (requirement.Id == id) {
      requirement.Text = std::string(text);
      requirement.Required = required;
      return;
    }
  }
  Requirement requirement;
  requirement.Id = std::string(id);
  requirement.Text = std::string(text);
  requirement.Required = required;
  Requirements.push_back(std::move(requirement));
}

void Contract::AddCheck(std::string_view command) {
  for (const Check& check : Checks) {
    if (check.Command == command) return;
  }
  Check check;
  check.Command = std::string(command);
  Checks.push_back(std::move(check));
}

void Contract::MergeSignals(const Signals& signals) {
  if (signals.HighRisk) {
    Risk = kRiskHigh;
  } else if (signals.MediumRisk && Risk == kRiskLow) {
    Risk = kRiskMedium;
  }
  Scope.Anchored = Scope.Anchored || signals.Anchored;
  Scope.MultiFile = Scope.MultiFile || signals.MultiFile;
  Scope.CrossSurface = Scope.CrossSurface || signals.CrossSurface;
  for (const std::string& path : signals.Paths) {
    if (std::find(Scope.Paths.begin(), Scope.Paths.end(), path) == Scope.Paths.end()) {
      Scope.Paths.push_back(path);
    }
  }
}

bool Contract::Resolve(std::string_view id, taskcontract::Status status,
                       std::vector<EvidenceRef> refs) {
  for (Requirement& requirement : Requirements) {
    if (requirement.Id != id) continue;
    requirement.Status = status;
    requirement.Evidence.insert(requirement.Evidence.end(), std::make_move_iterator(refs.begin()),
                                std::make_move_iterator(refs.end()));
    return true;
  }
  return false;
}

void Contract::MarkStale() {
  for (Check& check : Checks) {
    if (check.Kind == kCheckVerification && check.Status == kStatusSatisfied &&
        ProofPredates(check.Evidence, epoch_)) {
      check.Status = kStatusStale;
    }
  }
  for (Requirement& requirement : Requirements) {
    // A requirement proven without evidence (a completed todo) has nothing
    // that a later write could outdate.
    if (requirement.Status == kStatusSatisfied && !requirement.Evidence.empty() &&
        ProofPredates(requirement.Evidence, epoch_)) {
      requirement.Status = kStatusStale;
    }
  }
}

void Contract::Observe(const evidence::Receipt& receipt) {
  if (receipt.Mutation || receipt.Write) {
    ++epoch_;
    MarkStale();
  }
  EvidenceRef ref;
  ref.Kind = KindOf(receipt);
  ref.MutationEpoch = epoch_;
  ref.Source = receipt.ToolName;
  ref.Success = ReceiptSucceeded(receipt);

  for (Check& check : Checks) {
    bool matches = false;
    if (check.Kind == kCheckVerification) {
      if (!receipt.Command.empty()) {
        matches = check.Command.empty() ? evidence::BashCommandIsVerification(receipt.Command)
                                        : evidence::CommandMatches(check.Command, receipt.Command);
      }
    } else if (ref.Kind == kEvidenceMutation) {
      matches =
          Scope.Paths.empty() ||
          std::any_of(receipt.Paths.begin(), receipt.Paths.end(), [&](const auto& path) {
            return std::find(Scope.Paths.begin(), Scope.Paths.end(), path) != Scope.Paths.end();
          });
    }
    if (!matches) continue;
    check.Evidence.push_back(ref);
    check.Status = ref.Success ? kStatusSatisfied : kStatusFailed;
  }

  for (Requirement& requirement : Requirements) {
    if (!requirement.Auto || requirement.Status == kStatusSatisfied) continue;
    if (receipt.Success && ref.Kind == requirement.AutoKind) {
      requirement.Status = kStatusSatisfied;
      requirement.Evidence.push_back(ref);
    }
  }
}

bool Contract::SuppressRequirement(std::string_view id, std::string_view reason) {
  for (Requirement& requirement : Requirements) {
    if (requirement.Id != id) continue;
    requirement.Status = kStatusSuppressed;
    requirement.SuppressReason = std::string(reason);
    return true;
  }
  return false;
}

bool Contract::SuppressCheck(std::string_view command, std::string_view reason) {
  for (Check& check : Checks) {
    if (!command.empty() && check.Command != command) continue;
    if (check.Status == kStatusSatisfied) continue;
    check.Status = kStatusSuppressed;
    check.SuppressReason = std::string(reason);
    return true;
  }
  return false;
}

bool Contract::HasSuppressed() const {
  for (const Requirement& requirement : Requirements) {
    if (requirement.Required && requirement.Status == kStatusSuppressed) return true;
  }
  return std::any_of(Checks.begin(), Checks.end(),
                     [](const Check& check) { return check.Status == kStatusSuppressed; });
}

}  // namespace quillmar::taskcontract
