// The ordering rules every plan operation relies on: which phase a step
// belongs to, how steps group into siblings, and the dependency sort of one
// group. Shared by ordering, normalisation, validation and comparison.
#pragma once

#include <string>
#include <vector>

#include "plancontract/plan.h"

namespace quillmar::plancontract::detail {

// For every step, the id of its top-level ancestor by ParentId, or empty for
// a top-level step. A parent cycle is cut where its resolution began: that
// member becomes top-level and the others fall under it.
std::vector<std::string> PhaseIds(const std::vector<Step>& steps);

// The top-level steps first (a group even when empty), then one group per
// phase in the order phases first occur; plan order within each. No groups
// for no steps.
std::vector<std::vector<Step>> SiblingGroups(const std::vector<Step>& steps);

struct SortedGroup {
  std::vector<Step> Steps;
  bool Cycle = false;
};

// The group with every step after the steps of the group it depends on; ties
// go to the earliest ready step in group order. Steps caught in a cycle are
// appended in group order and the cycle is reported.
SortedGroup SortSiblings(const std::vector<Step>& group);

}  // namespace quillmar::plancontract::detail
