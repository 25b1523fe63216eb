// The plan contract: an objective, assumptions, non-goals and a two-level
// tree of steps with dependencies, acceptance criteria, verifications, risks
// and the files involved. The plan submission tool, the planner/executor
// coordinator and the agent's record of the current plan hold plans in these
// records; normalize.h makes one canonical, diff.h compares two revisions
// and render.h shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::plancontract {

struct Assumption {
  std::string Text;
  std::string Confirm;  // how to confirm it; may be empty

  bool operator==(const Assumption&) const = default;
};

struct Criterion {
  std::string Id;  // not serialised: a decoded plan has none until normalised
  std::string Text;
  bool Regression = false;  // guards against a regression
  bool Optional = false;

  bool operator==(const Criterion&) const = default;
};

struct Verification {
  std::string Command;
  std::string Expect;  // the expected outcome

  bool operator==(const Verification&) const = default;
};

struct Step {
  std::string Id;
  // The step it belongs under; after normalisation the id of its phase (its
  // top-level ancestor), empty for a top-level step.
  std::string ParentId;
  std::string Title;
  std::vector<std::string> DependsOn;
  std::vector<std::string> VerifiedFiles;   // known to be involved
  std::vector<std::string> CandidateFiles;  // may be involved
  std::vector<Criterion> Acceptance;
  std::vector<plancontract::Verification> Verification;
  std::vector<std::string> Risks;

  bool operator==(const Step&) const = default;
};

// Lists keep their order; an absent list and an empty one mean the same.
struct Plan {
  std::string Id;        // identity in its holder; not serialised
  int64_t Revision = 0;  // 1 or more after normalisation; not serialised
  std::string Objective;
  std::vector<Assumption> Assumptions;
  std::vector<std::string> NonGoals;
  std::vector<Step> Steps;  // in plan order
  bool RequiresApproval = false;

  // The steps in execution order: the top-level steps sorted by their
  // dependencies, each followed by the steps of its phase sorted the same
  // way. Dependencies across phases do not affect the order.
  std::vector<Step> Ordered() const;

  bool operator==(const Plan&) const = default;
};

// The JSON form ("objective", "assumptions", "non_goals", "steps",
// "requires_approval"; empty lists and false flags left out except "steps").
// Plan and criterion ids and the revision do not travel; step ids do.
[[nodiscard]] base::Result<std::string> MarshalPlan(const Plan& plan);
[[nodiscard]] base::Result<Plan> UnmarshalPlan(std::string_view json);

}  // namespace quillmar::plancontract
