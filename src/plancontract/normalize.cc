#include "plancontract/normalize.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "plancontract/ordering_internal.h"

namespace quillmar::plancontract {
namespace {

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// Trimmed entries, without empty ones or exact repeats of an earlier entry.
std::vector<std::string> CleanStrings(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& item : items) {
    std::string text = Trimmed(item);
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Gives every empty or repeated id a generated one: first the repeats are
// cleared, so a generated id never takes the place of one the model chose;
// then the counter advances on every try, skipping ids already taken.
template <class Item>
void MakeIdsUnique(std::vector<Item*>& items, std::string_view format) {
  std::set<std::string, std::less<>> taken;
  for (Item* item : items) {
    if (item->Id.empty() || !taken.insert(item->Id).second) item->Id.clear();
  }
  int counter = 1;
  for (Item* item : items) {
    if (!item->Id.empty()) continue;
    std::string id;
    do {
      id = fmt::format(fmt::runtime(format), counter++);
    } while (taken.contains(id));
    taken.insert(id);
    item->Id = std::move(id);
  }
}

}  // namespace

Plan Normalize(const Plan& plan) {
  Plan out;
  out.Id = Trimmed(plan.Id);
  out.Objective = Trimmed(plan.Objective);
  out.Revision = plan.Revision < 1 ? 1 : plan.Revision;
  out.RequiresApproval = plan.RequiresApproval;
  out.NonGoals = CleanStrings(plan.NonGoals);
  for (const Assumption& a : plan.Assumptions) {
    std::string text = Trimmed(a.Text);
    if (text.empty()) continue;
    out.Assumptions.push_back({std::move(text), Trimmed(a.Confirm)});
  }

  for (const Step& s : plan.Steps) {
    std::string title = Trimmed(s.Title);
    if (title.empty()) continue;
    Step step;
    step.Id = Trimmed(s.Id);
    step.ParentId = Trimmed(s.ParentId);
    step.Title = std::move(title);
    step.DependsOn = CleanStrings(s.DependsOn);
    step.VerifiedFiles = CleanStrings(s.VerifiedFiles);
    step.CandidateFiles = CleanStrings(s.CandidateFiles);
    step.Risks = CleanStrings(s.Risks);
    for (const Criterion& c : s.Acceptance) {
      std::string text = Trimmed(c.Text);
      if (text.empty()) continue;
      step.Acceptance.push_back({Trimmed(c.Id), std::move(text), c.Regression, c.Optional});
    }
    for (const Verification& v : s.Verification) {
      Verification kept{Trimmed(v.Command), Trimmed(v.Expect)};
      if (kept.Command.empty() && kept.Expect.empty()) continue;
      step.Verification.push_back(std::move(kept));
    }
    out.Steps.push_back(std::move(step));
  }

  std::vector<Step*> steps;
  std::vector<Criterion*> criteria;
  for (Step& step : out.Steps) {
    steps.push_back(&step);
    for (Criterion& c : step.Acceptance) criteria.push_back(&c);
  }
  MakeIdsUnique(steps, "plan_step_{:02d}");
  MakeIdsUnique(criteria, "c{}");

  const std::vector<std::string> phases = detail::PhaseIds(out.Steps);
  std::set<std::string, std::less<>> ids;
  for (size_t i = 0; i < out.Steps.size(); ++i) {
    out.Steps[i].ParentId = phases[i];
    ids.insert(out.Steps[i].Id);
  }
  for (Step& step : out.Steps) {
    std::vector<std::string> kept;
    for (std::string& dep : step.DependsOn) {
      // CleanStrings already removed repeats.
      if (dep != step.Id && ids.contains(dep)) kept.push_back(std::move(dep));
    }
    step.DependsOn = std::move(kept);
  }
  return out;
}

base::Result<void> Validate(const Plan& plan) {
  std::vector<base::Error> problems;
  if (base::TrimSpace(plan.Objective).empty())
    problems.push_back(base::New("plan has no objective"));
  if (plan.Steps.empty()) problems.push_back(base::New("plan has no steps"));
  if (plan.Steps.size() > kMaxPlanSteps) {
    problems.push_back(
        base::Errorf("plan has {} steps; the limit is {}", plan.Steps.size(), kMaxPlanSteps));
  }
  std::set<std::string, std::less<>> seen;
  for (const Step& step : plan.Steps) {
    if (base::TrimSpace(step.Title).empty())
      problems.push_back(base::Errorf("step {} has no title", base::Quote(step.Id)));
    std::string id = Trimmed(step.Id);
    if (!id.empty() && !seen.insert(id).second)
      problems.push_back(base::Errorf("step id {} is used more than once", base::Quote(id)));
    if (id.empty()) problems.push_back(base::Errorf("step {} has no id", base::Quote(step.Title)));
  }
  for (const std::vector<Step>& group : detail::SiblingGroups(plan.Steps)) {
    if (!detail::SortSiblings(group).Cycle) continue;
    std::string ids;
    for (const Step& step : group) {
      if (!ids.empty()) ids += ", ";
      ids += step.Id;
    }
    problems.push_back(base::Errorf("steps {} form a dependency cycle", ids));
  }
  if (problems.empty()) return {};
  return base::Fail(base::Join(std::move(problems)));
}

}  // namespace quillmar::plancontract
