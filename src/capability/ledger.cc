#include "capability/ledger.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace quillmar::capability {

const base::Error kErrDeclineReasonEmpty = base::New("decline reason must be non-empty");

namespace {

std::string JoinIds(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

bool Sticky(std::string_view outcome) {
  return outcome == kOutcomeSucceeded || outcome == kOutcomeDeclined ||
         outcome == kOutcomeUnavailable;
}

}  // namespace

void Ledger::Reset() {
  base::MutexLock lock(mutex_);
  entries_.clear();
  order_.clear();
}

void Ledger::SeedCandidates(const RouteDecision& decision) {
  base::MutexLock lock(mutex_);
  for (const RouteCandidate& c : decision.Candidates) {
    const std::string& id = c.Entry.Id;
    if (id.empty()) continue;
    auto it = entries_.find(id);
    if (it != entries_.end()) {
      if (PolicyRank(c.Policy) > PolicyRank(it->second.Policy)) {
        it->second.Policy = c.Policy;
        it->second.Reason = c.Reason;
      }
      continue;
    }
    LedgerEntry entry;
    entry.Id = id;
    entry.Policy = c.Policy;
    entry.Reason = c.Reason;
    entry.Outcome = kOutcomePending;
    entries_.emplace(id, std::move(entry));
    order_.push_back(id);
  }
}

void Ledger::SetOutcome(std::string_view raw_id, std::string_view outcome, std::string_view failure,
                        std::string_view declined) {
  const std::string id(base::TrimSpace(raw_id));
  if (id.empty()) return;
  base::MutexLock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    LedgerEntry entry;
    entry.Id = id;
    entry.Policy = kAutoUseSuggest;
    entry.Outcome = kOutcomePending;
    it = entries_.emplace(id, std::move(entry)).first;
    order_.push_back(id);
  }
  LedgerEntry& entry = it->second;
  if (!Sticky(entry.Outcome) || outcome == kOutcomeSucceeded || outcome == kOutcomeUnavailable)
    entry.Outcome = outcome;
  if (!failure.empty()) entry.FailureReason = failure;
  if (!declined.empty()) entry.DeclinedReason = declined;
  if (outcome == kOutcomeInvoked || outcome == kOutcomeSucceeded || outcome == kOutcomeFailed)
    entry.InvokedAt = clock_.Now();
}

void Ledger::MarkInvoked(std::string_view id) { SetOutcome(id, kOutcomeInvoked, "", ""); }
void Ledger::MarkSucceeded(std::string_view id) { SetOutcome(id, kOutcomeSucceeded, "", ""); }
void Ledger::MarkFailed(std::string_view id, std::string_view reason) {
  SetOutcome(id, kOutcomeFailed, reason, "");
}
void Ledger::MarkUnavailable(std::string_view id, std::string_view reason) {
  SetOutcome(id, kOutcomeUnavailable, reason, "");
}

base::Result<void> Ledger::MarkDeclined(std::string_view id, std::string_view reason) {
  std::string_view trimmed = base::TrimSpace(reason);
  if (trimmed.empty()) return base::Fail(kErrDeclineReasonEmpty);
  SetOutcome(id, kOutcomeDeclined, "", trimmed);
  return {};
}

void Ledger::MarkReminded(std::string_view id) {
  base::MutexLock lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.Reminded = true;
}

std::vector<LedgerEntry> Ledger::Snapshot() const {
  base::MutexLock lock(mutex_);
  std::vector<LedgerEntry> out;
  for (const std::string& id : order_) out.push_back(entries_.at(id));
  return out;
}

std::optional<LedgerEntry> Ledger::Get(std::string_view id) const {
  base::MutexLock lock(mutex_);
  if (auto it = entries_.find(base::TrimSpace(id)); it != entries_.end()) return it->second;
  return std::nullopt;
}

GateFailure Ledger::CheckFinalGate() const {
  base::MutexLock lock(mutex_);
  std::vector<std::string> missing, unavailable, unused, reminded_unused;
  for (const std::string& id : order_) {
    const LedgerEntry& e = entries_.at(id);
    if (e.Policy == kAutoUseRequire) {
      if (e.Outcome == kOutcomeSucceeded) continue;
      if (e.Outcome == kOutcomeUnavailable) {
        unavailable.push_back(id + ": " + e.FailureReason);
      } else {
        missing.push_back(id);
      }
    } else if (e.Policy == kAutoUsePrefer) {
      if (e.Outcome == kOutcomeSucceeded || e.Outcome == kOutcomeUnavailable ||
          e.Outcome == kOutcomeDeclined)
        continue;
      (e.Reminded ? reminded_unused : unused).push_back(id);
    }
  }
  GateFailure gate;
  if (!missing.empty()) {
    gate.Reason = "required capabilities not successfully invoked: " + JoinIds(missing, ", ");
    gate.RequireIds = std::move(missing);
  } else if (!unavailable.empty()) {
    gate.Reason = "required capabilities unavailable (host-proven): " + JoinIds(unavailable, "; ");
    gate.UnavailableOk = true;
  } else if (!unused.empty()) {
    gate.Reason =
        "preferred capabilities not yet used; call them or use_capability(action=\"decline\", "
        "reason=...): " +
        JoinIds(unused, ", ");
    gate.PreferRemind = true;
    gate.PreferIds = std::move(unused);
  } else if (!reminded_unused.empty()) {
    gate.Reason =
        "preferred capabilities still unused after reminder; call them or decline with a "
        "non-empty reason: " +
        JoinIds(reminded_unused, ", ");
    gate.PreferIds = std::move(reminded_unused);
  }
  return gate;
}

}  // namespace quillmar::capability
