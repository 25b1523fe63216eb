#include "plancontract/diff.h"

#include <map>
#include <string>
#include <vector>

#include "plancontract/normalize.h"

namespace quillmar::plancontract {
namespace {

bool SameCriteria(const std::vector<Criterion>& a, const std::vector<Criterion>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Id != b[i].Id || a[i].Text != b[i].Text || a[i].Regression != b[i].Regression ||
        a[i].Optional != b[i].Optional)
      return false;
  }
  return true;
}

std::vector<std::string> ChangedFields(const Step& before, const Step& after) {
  std::vector<std::string> fields;
  if (before.Title != after.Title) fields.emplace_back("title");
  if (before.ParentId != after.ParentId) fields.emplace_back("phase");
  if (before.DependsOn != after.DependsOn) fields.emplace_back("depends_on");
  if (before.VerifiedFiles != after.VerifiedFiles) fields.emplace_back("verified_files");
  if (before.CandidateFiles != after.CandidateFiles) fields.emplace_back("candidate_files");
  if (!SameCriteria(before.Acceptance, after.Acceptance)) fields.emplace_back("acceptance");
  if (before.Verification != after.Verification) fields.emplace_back("verification");
  if (before.Risks != after.Risks) fields.emplace_back("risks");
  return fields;
}

std::map<std::string, const Step*> ById(const std::vector<Step>& steps) {
  std::map<std::string, const Step*> out;
  for (const Step& step : steps) out.try_emplace(step.Id, &step);
  return out;
}

}  // namespace

bool Diff::NeedsApproval() const {
  if (Objective || !Added.empty()) return true;
  for (const StepChange& change : Changed) {
    const Step& b = change.Before;
    const Step& a = change.After;
    if (a.Risks.size() > b.Risks.size() || a.Acceptance.size() > b.Acceptance.size() ||
        a.VerifiedFiles.size() > b.VerifiedFiles.size() ||
        a.CandidateFiles.size() > b.CandidateFiles.size())
      return true;
  }
  return false;
}

bool Diff::Moved() const {
  return Objective || !Added.empty() || !Removed.empty() || !Changed.empty();
}

Diff Compare(const Plan& before, const Plan& after) {
  const Plan from = Normalize(before);
  const Plan to = Normalize(after);
  Diff diff;
  diff.FromRevision = from.Revision;
  diff.ToRevision = to.Revision;
  if (from.Objective != to.Objective) diff.Objective = TextChange{from.Objective, to.Objective};

  const std::map<std::string, const Step*> earlier = ById(from.Steps);
  const std::map<std::string, const Step*> later = ById(to.Steps);
  for (Step& step : to.Ordered()) {
    auto match = earlier.find(step.Id);
    if (match == earlier.end()) {
      diff.Added.push_back(std::move(step));
      continue;
    }
    std::vector<std::string> fields = ChangedFields(*match->second, step);
    if (fields.empty()) {
      diff.Preserved.push_back(std::move(step));
    } else {
      diff.Changed.push_back({*match->second, std::move(step), std::move(fields)});
    }
  }
  for (Step& step : from.Ordered()) {
    if (!later.contains(step.Id)) diff.Removed.push_back(std::move(step));
  }
  return diff;
}

}  // namespace quillmar::plancontract
