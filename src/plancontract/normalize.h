// Plans arrive from the model loosely filled. Normalize makes one canonical:
// trimmed texts, no empty entries, unique step and criterion ids, two levels
// of phases and dependencies only on real steps. Validate says what still
// makes a plan unusable. The plan submission tool decodes, normalises and
// validates a plan before accepting it; comparison and rendering normalise
// plans themselves.
#pragma once

#include "base/result.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {

// Most steps a plan may have.
inline constexpr size_t kMaxPlanSteps = 50;

// The canonical form of plan; normalising it again changes nothing.
Plan Normalize(const Plan& plan);

// Every problem of plan as it stands (not normalised), one error each, in a
// fixed order of checks, joined into one error whose text has one problem a
// line. A normalised plan can only lack an objective or steps, exceed
// kMaxPlanSteps or hold a dependency cycle.
[[nodiscard]] base::Result<void> Validate(const Plan& plan);

}  // namespace quillmar::plancontract
