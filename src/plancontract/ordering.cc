#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "plancontract/ordering_internal.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {
namespace detail {

std::vector<std::string> PhaseIds(const std::vector<Step>& steps) {
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < steps.size(); ++i) by_id[steps[i].Id] = i;  // a later duplicate wins

  enum class State { kNew, kVisiting, kDone };
  std::vector<State> state(steps.size(), State::kNew);
  std::vector<std::string> phase(steps.size());

  std::function<std::string(size_t)> resolve = [&](size_t i) -> std::string {
    if (state[i] == State::kDone) return phase[i];
    // Reaching a step again while resolving it is a parent cycle: cutting it
    // here makes the step whose resolution began first the top of the cycle.
    if (state[i] == State::kVisiting) return "";
    state[i] = State::kVisiting;
    const Step& step = steps[i];
    std::string result;
    if (!step.ParentId.empty() && step.ParentId != step.Id) {
      if (auto parent = by_id.find(step.ParentId); parent != by_id.end()) {
        std::string parent_phase = resolve(parent->second);
        result = parent_phase.empty() ? steps[parent->second].Id : std::move(parent_phase);
      }
    }
    if (result == step.Id) result.clear();
    state[i] = State::kDone;
    phase[i] = result;
    return result;
  };
  for (size_t i = 0; i < steps.size(); ++i) resolve(i);
  return phase;
}

std::vector<std::vector<Step>> SiblingGroups(const std::vector<Step>& steps) {
  if (steps.empty()) return {};
  const std::vector<std::string> phases = PhaseIds(steps);
  std::vector<std::vector<Step>> groups(1);
  std::map<std::string, size_t> group_of_phase;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (phases[i].empty()) {
      groups[0].push_back(steps[i]);
      continue;
    }
    auto [it, added] = group_of_phase.try_emplace(phases[i], groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(steps[i]);
  }
  return groups;
}

SortedGroup SortSiblings(const std::vector<Step>& group) {
  if (group.size() < 2) return {group, false};
  std::unordered_map<std::string, size_t> by_id;
  for (size_t i = 0; i < group.size(); ++i) by_id[group[i].Id] = i;
  std::vector<std::vector<size_t>> deps(group.size());
  for (size_t i = 0; i < group.size(); ++i) {
    for (const std::string& id : group[i].DependsOn) {
      auto it = by_id.find(id);
      if (it != by_id.end() && it->second != i) deps[i].push_back(it->second);
    }
  }
  SortedGroup out;
  std::vector<bool> placed(group.size(), false);
  // Each round rescans from the start, so the earliest ready step in group
  // order is placed next, not the one that became ready first.
  for (size_t count = 0; count < group.size(); ++count) {
    size_t next = group.size();
    for (size_t i = 0; i < group.size() && next == group.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (size_t d : deps[i]) ready = ready && placed[d];
      if (ready) next = i;
    }
    if (next == group.size()) {
      for (size_t i = 0; i < group.size(); ++i)
        if (!placed[i]) out.Steps.push_back(group[i]);
      out.Cycle = true;
      return out;
    }
    placed[next] = true;
    out.Steps.push_back(group[next]);
  }
  return out;
}

}  // namespace detail

std::vector<Step> Plan::Ordered() const {
  std::vector<Step> out;
  if (Steps.empty()) return out;
  const std::vector<std::string> phases = detail::PhaseIds(Steps);
  std::vector<Step> top;
  for (size_t i = 0; i < Steps.size(); ++i)
    if (phases[i].empty()) top.push_back(Steps[i]);
  for (const Step& head : detail::SortSiblings(top).Steps) {
    out.push_back(head);
    std::vector<Step> members;
    for (size_t i = 0; i < Steps.size(); ++i)
      if (!phases[i].empty() && phases[i] == head.Id) members.push_back(Steps[i]);
    for (Step& member : detail::SortSiblings(members).Steps) out.push_back(std::move(member));
  }
  return out;
}

}  // namespace quillmar::plancontract
