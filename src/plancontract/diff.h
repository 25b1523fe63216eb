// What changed between two revisions of a plan, and whether the change is
// material enough to ask the user again. The plan submission tool and the
// planner/executor coordinator compare each revision with the approved one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plancontract/plan.h"

namespace quillmar::plancontract {

struct TextChange {
  std::string Before;
  std::string After;

  bool operator==(const TextChange&) const = default;
};

struct StepChange {
  Step Before;
  Step After;
  // Names of the differing fields, in the order "title", "phase",
  // "depends_on", "verified_files", "candidate_files", "acceptance",
  // "verification", "risks".
  std::vector<std::string> Fields;

  bool operator==(const StepChange&) const = default;
};

struct Diff {
  int64_t FromRevision = 0;
  int64_t ToRevision = 0;
  std::optional<TextChange> Objective;  // only when the objective changed
  std::vector<Step> Added;              // only in the later plan
  std::vector<Step> Removed;            // only in the earlier plan
  std::vector<StepChange> Changed;      // in both, with differing fields
  std::vector<Step> Preserved;          // in both, unchanged (the later copy)

  // The revision must be approved again: the objective changed, a step was
  // added, or a changed step gained risks, acceptance criteria or files.
  // Removals, renames, moves, new dependencies and shrinking lists do not.
  bool NeedsApproval() const;
  // Anything but preserved steps is present.
  bool Moved() const;

  bool operator==(const Diff&) const = default;
};

// Compares the normalised forms of two plans, matching steps by id: Added,
// Changed and Preserved follow the later plan's execution order, Removed the
// earlier plan's.
Diff Compare(const Plan& before, const Plan& after);

}  // namespace quillmar::plancontract
