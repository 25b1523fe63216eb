#include "agent/turn/turn_runtime.h"

#include <algorithm>

namespace quillmar::agent::turn {

void TurnLoopState::SetDispatchClasses(std::map<std::string, tool::CallClass> classes) {
  base::MutexLock lock(mu_);
  dispatch_classes_.clear();
  for (auto& [id, cls] : classes) dispatch_classes_.emplace(id, std::move(cls));
}

std::optional<tool::CallClass> TurnLoopState::DispatchClass(std::string_view call_id) const {
  base::MutexLock lock(mu_);
  auto it = dispatch_classes_.find(call_id);
  if (it == dispatch_classes_.end()) return std::nullopt;
  return it->second;
}

std::pair<int64_t, bool> TurnLoopState::IncrementSchemaError(std::string_view tool,
                                                             std::string_view capability_id) {
  base::MutexLock lock(mu_);
  SchemaErrorRecord& record = schema_errors_[std::string(tool)];
  ++record.Count;
  if (!capability_id.empty()) schema_capabilities_[std::string(capability_id)].emplace(tool);
  return {record.Count, record.InspectAttached};
}

void TurnLoopState::MarkSchemaInspectAttached(std::string_view tool) {
  base::MutexLock lock(mu_);
  schema_errors_[std::string(tool)].InspectAttached = true;
}

void TurnLoopState::ClearSchemaErrors(const std::function<bool(std::string_view)>& pred) {
  base::MutexLock lock(mu_);
  for (auto it = schema_errors_.begin(); it != schema_errors_.end();) {
    if (!pred(it->first)) {
      ++it;
      continue;
    }
    for (auto cap = schema_capabilities_.begin(); cap != schema_capabilities_.end();) {
      cap->second.erase(it->first);
      cap = cap->second.empty() ? schema_capabilities_.erase(cap) : std::next(cap);
    }
    it = schema_errors_.erase(it);
  }
}

void TurnLoopState::ClearSchemaErrorsForCapability(std::string_view capability_id) {
  base::MutexLock lock(mu_);
  auto cap = schema_capabilities_.find(capability_id);
  if (cap == schema_capabilities_.end()) return;
  for (const std::string& tool : cap->second) {
    if (auto it = schema_errors_.find(tool); it != schema_errors_.end()) schema_errors_.erase(it);
  }
  schema_capabilities_.erase(cap);
}

std::pair<std::string, bool> TurnLoopState::RememberFingerprint(std::string_view fingerprint,
                                                                std::string_view call_id) {
  base::MutexLock lock(mu_);
  auto [it, inserted] = result_fingerprints_.try_emplace(std::string(fingerprint), call_id);
  if (inserted) return {"", false};
  return {it->second, true};
}

void TurnLoopState::RememberDecisionAmbiguity(AcceptedDecision decision) {
  base::MutexLock lock(mu_);
  std::string id = decision.Id;
  accepted_decisions_.insert_or_assign(std::move(id), std::move(decision));
}

std::optional<AcceptedDecision> TurnLoopState::Decision(std::string_view id) const {
  base::MutexLock lock(mu_);
  auto it = accepted_decisions_.find(id);
  if (it == accepted_decisions_.end()) return std::nullopt;
  return it->second;
}

std::vector<AcceptedDecision> TurnLoopState::SnapshotDecisions() const {
  base::MutexLock lock(mu_);
  std::vector<AcceptedDecision> out;
  for (const auto& [id, decision] : accepted_decisions_) out.push_back(decision);
  std::sort(out.begin(), out.end(),
            [](const AcceptedDecision& a, const AcceptedDecision& b) { return a.Id < b.Id; });
  return out;
}

bool TurnLoopState::AdvanceErrorCategories(const std::map<std::string, int64_t>& categories) {
  base::MutexLock lock(mu_);
  std::set<std::string> current;
  bool repeated = false;
  for (const auto& [category, count] : categories) {
    current.insert(category);
    if (count > 1 || previous_error_categories_.contains(category)) repeated = true;
  }
  previous_error_categories_ = std::move(current);
  return repeated;
}

bool TurnLoopState::MarkSoftBudgetNudged(int64_t round) {
  base::MutexLock lock(mu_);
  if (soft_budget_nudged_) return false;
  soft_budget_nudged_ = true;
  soft_budget_nudge_round_ = round;
  return true;
}

int64_t TurnLoopState::SoftBudgetNudgedAt() const {
  base::MutexLock lock(mu_);
  return soft_budget_nudge_round_;
}

}  // namespace quillmar::agent::turn
