// The questions the rest of the system asks a contract: which duties are
// open, whether the turn may stop, the goal verdict, why a final answer is
// refused, and the contract as text.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "taskcontract/contract.h"

namespace quillmar::taskcontract {

namespace {

std::string_view StatusLabel(Status status) {
  switch (status) {
    case kStatusPending:
      return "pending";
    case kStatusSatisfied:
      return "satisfied";
    case kStatusFailed:
      return "failed";
    case kStatusStale:
      return "STALE";
    default:
      return "";
  }
}

std::string_view KindLabel(EvidenceKind kind) {
  switch (kind) {
    case kEvidenceMutation:
      return "mutation";
    case kEvidenceVerification:
      return "verification";
    case kEvidenceReview:
      return "review";
    default:
      return "read";
  }
}

// Why an open item is open; verb is "verify" for a requirement and "run"
// for a check.
std::string OpenReason(Status status, std::string_view verb) {
  switch (status) {
    case kStatusFailed:
      return fmt::format("last evidence shows failure \u2014 fix it, then re-{}", verb);
    case kStatusStale:
      return fmt::format("evidence predates the latest mutation \u2014 re-{} it", verb);
    case kStatusSuppressed:
      return "suppressed by host constraint \u2014 not counted as passed";
    default:
      return fmt::format("no fresh evidence \u2014 {} it", verb);
  }
}

}  // namespace

bool Contract::AllSatisfied() const {
  return std::all_of(
             Requirements.begin(), Requirements.end(),
             [](const Requirement& r) { return !r.Required || r.Status == kStatusSatisfied; }) &&
         std::all_of(Checks.begin(), Checks.end(),
                     [](const Check& c) { return c.Status == kStatusSatisfied; });
}

std::vector<Obligation> Contract::Unsatisfied() const {
  std::vector<Obligation> out;
  for (const Obligation& obligation : Obligations) {
    if (!ObligationSatisfied(obligation)) out.push_back(obligation);
  }
  return out;
}

std::vector<Obligation> Contract::AdvisoryGaps() const {
  std::vector<Obligation> out;
  for (const Obligation& obligation : Obligations) {
    if (obligation.Enforcement == kEnforcementAdvisory && !ObligationSatisfied(obligation)) {
      out.push_back(obligation);
    }
  }
  return out;
}

StopDisposition Contract::Stop(const StopOptions& options) const {
  bool strict_open = false;
  bool strict_tried = false;
  bool required_open = false;
  bool required_tried = false;
  for (const Obligation& obligation : Obligations) {
    if (obligation.Enforcement == kEnforcementAdvisory || ObligationSatisfied(obligation)) {
      continue;
    }
    bool tried = obligation.RecoveryAttempts > 0;
    if (obligation.Enforcement == kEnforcementStrict) {
      strict_open = true;
      strict_tried = strict_tried || tried;
    } else {
      required_open = true;
      required_tried = required_tried || tried;
    }
  }
  if (strict_open) {
    // A strict duty holds the turn until recovery is impossible: the user
    // refused, recovery ran out, or it was tried and the world stood in the way.
    if (options.PermissionDenied || options.RecoveryLimit ||
        (strict_tried && (options.EnvUnavailable || options.LoopGuard))) {
      return kStopBlocked;
    }
    return kStopContinue;
  }
  if (required_open) {
    if (required_tried || options.EnvUnavailable || options.RecoveryLimit || options.LoopGuard) {
      return kStopPartial;
    }
    return kStopContinue;
  }
  return kStopReady;
}

void Contract::NoteRecoveryAttempt() {
  for (Obligation& obligation : Obligations) {
    if (obligation.Enforcement == kEnforcementAdvisory || ObligationSatisfied(obligation)) {
      continue;
    }
    ++obligation.RecoveryAttempts;
    return;
  }
}

bool Contract::Empty() const {
  return Requirements.empty() && Checks.empty() && Obligations.empty();
}

bool Contract::Trivial() const {
  return Risk == kRiskLow && !Scope.MultiFile && !Scope.CrossSurface && Requirements.size() <= 1 &&
         Checks.size() <= 1;
}

bool Contract::Complete() const { return AllSatisfied(); }

bool Contract::ReadyToFinalize() const {
  return !(Requirements.empty() && Checks.empty()) && AllSatisfied();
}

bool Contract::CompleteStrict() const { return AllSatisfied() && !HasSuppressed(); }

std::string Contract::FinalizeSignal() const {
  if ((Requirements.empty() && Checks.empty()) || !AllSatisfied()) return "";
  size_t required = std::count_if(Requirements.begin(), Requirements.end(),
                                  [](const Requirement& r) { return r.Required; });
  return fmt::format(
      "All required acceptance evidence is satisfied ({}/{} requirements, {}/{} checks, latest "
      "mutation verified). Finalize now unless you have concrete evidence of an unresolved "
      "requirement.",
      required, required, Checks.size(), Checks.size());
}

Verdict Contract::GoalVerdict() const {
  if (Requirements.empty() && Checks.empty()) return kVerdictUncertain;
  bool open = false;
  bool failed = false;
  bool partial = false;
  for (const Requirement& requirement : Requirements) {
    if (!requirement.Required) continue;
    switch (requirement.Status) {
      case kStatusPending:
      case kStatusStale:
        open = true;
        break;
      case kStatusFailed:
        failed = true;
        break;
      case kStatusSuppressed:
        partial = true;
        break;
      default:
        break;
    }
  }
  for (const Check& check : Checks) {
    // A failed check can still be run again, so it keeps the goal open.
    if (check.Status == kStatusSuppressed) {
      partial = true;
    } else if (check.Status != kStatusSatisfied) {
      open = true;
    }
  }
  if (open) return kVerdictContinue;
  if (failed) return kVerdictBlocked;
  if (partial) return kVerdictPartial;
  return kVerdictComplete;
}

MutationGate Contract::GateMutation(std::string_view requirement_id) const {
  if ((Requirements.empty() && Checks.empty()) || !AllSatisfied()) return {};
  if (!requirement_id.empty()) {
    for (const Requirement& requirement : Requirements) {
      if (requirement.Id == requirement_id && requirement.Status != kStatusSatisfied) return {};
    }
  }
  return {false,
          "All acceptance evidence is satisfied. Name the unsatisfied requirement ID this "
          "mutation addresses, or finalize instead of editing."};
}

std::string Contract::FinalRejection() const {
  if ((Requirements.empty() && Checks.empty()) || AllSatisfied()) return "";
  std::string out = "Final not accepted: the contract is not fully proven.\n";
  for (const Requirement& requirement : Requirements) {
    if (!requirement.Required || requirement.Status == kStatusSatisfied) continue;
    out += fmt::format("- requirement {} ({}): {}\n", requirement.Id, requirement.Text,
                       OpenReason(requirement.Status, "verify"));
  }
  for (const Check& check : Checks) {
    if (check.Status == kStatusSatisfied) continue;
    std::string_view label = !check.Command.empty()         ? std::string_view(check.Command)
                             : check.Kind == kCheckMutation ? "the required change"
                                                            : "verification";
    out += fmt::format("- check {}: {}\n", label, OpenReason(check.Status, "run"));
  }
  return out;
}

std::string Contract::Summary() const {
  int64_t required = 0;
  int64_t proven = 0;
  for (const Requirement& requirement : Requirements) {
    if (!requirement.Required) continue;
    ++required;
    if (requirement.Status == kStatusSatisfied) ++proven;
  }
  int64_t satisfied_checks = 0;
  int64_t stale_checks = 0;
  for (const Check& check : Checks) {
    if (check.Status == kStatusSatisfied) ++satisfied_checks;
    if (check.Status == kStatusStale) ++stale_checks;
  }
  std::string out = fmt::format("requirements {}/{} \u00b7 checks {}/{} \u00b7 epoch {}", proven,
                                required, satisfied_checks, Checks.size(), epoch_);
  if (stale_checks > 0) out += fmt::format(" \u00b7 stale {}", stale_checks);
  return out;
}

std::vector<std::string> Contract::Outstanding() const {
  static constexpr std::string_view kStaleNote = " (stale: re-verify after the latest mutation)";
  std::vector<std::string> out;
  for (const Requirement& requirement : Requirements) {
    if (!requirement.Required || requirement.Status == kStatusSatisfied) continue;
    std::string line = fmt::format("requirement {}: {}", requirement.Id, requirement.Text);
    if (requirement.Status == kStatusStale) line += kStaleNote;
    out.push_back(std::move(line));
  }
  for (const Check& check : Checks) {
    if (check.Status == kStatusSatisfied) continue;
    std::string line =
        "check: " + (check.Command.empty() ? std::string("any verification") : check.Command);
    if (check.Status == kStatusStale) line += kStaleNote;
    out.push_back(std::move(line));
  }
  return out;
}

std::string Contract::Graph() const {
  std::string out;
  auto item = [&](std::string_view head, Status status, const std::vector<EvidenceRef>& evidence) {
    out += fmt::format("{} [{}]\n", head, StatusLabel(status));
    for (size_t i = 0; i < evidence.size(); ++i) {
      const EvidenceRef& ref = evidence[i];
      bool stale = ref.Kind != kEvidenceMutation && ref.MutationEpoch < epoch_;
      out += fmt::format(" {} E{} {}@{} {} success={}{}\n",
                         i + 1 == evidence.size() ? "\u2514\u2500\u2500" : "\u251c\u2500\u2500",
                         i + 1, KindLabel(ref.Kind), ref.MutationEpoch, ref.Source,
                         ref.Success ? "true" : "false", stale ? " (stale)" : "");
    }
  };
  for (const Requirement& requirement : Requirements) {
    item(requirement.Id + " " + requirement.Text, requirement.Status, requirement.Evidence);
  }
  for (const Check& check : Checks) {
    std::string head = !check.Command.empty()         ? "check " + check.Command
                       : check.Kind == kCheckMutation ? "check (mutation)"
                                                      : "check (any verification)";
    item(head, check.Status, check.Evidence);
  }
  return out;
}

std::vector<evidence::TodoItem> Contract::ExecutionView() const {
  std::vector<evidence::TodoItem> out;
  auto add = [&](std::string content, Status status) {
    evidence::TodoItem todo;
    todo.Content = std::move(content);
    todo.Status = status == kStatusSatisfied ? "completed" : "pending";
    out.push_back(std::move(todo));
  };
  for (const Requirement& requirement : Requirements) {
    if (requirement.Required) add(requirement.Text, requirement.Status);
  }
  for (const Check& check : Checks) {
    std::string content = !check.Command.empty()         ? "verify: " + check.Command
                          : check.Kind == kCheckMutation ? "apply the change"
                                                         : "run verification";
    add(std::move(content), check.Status);
  }
  return out;
}

}  // namespace quillmar::taskcontract
