#include <string>
#include <string_view>

#include "base/json_fields.h"
#include "plancontract/plan.h"

namespace quillmar::plancontract {
namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kAssumptionJson =
    JsonFields<Assumption>("Assumption", JsonMember("text", &Assumption::Text),
                           JsonOmitEmpty("confirm", &Assumption::Confirm));

constexpr auto kCriterionJson =
    JsonFields<Criterion>("Criterion", JsonMember("text", &Criterion::Text),
                          JsonOmitEmpty("regression", &Criterion::Regression),
                          JsonOmitEmpty("optional", &Criterion::Optional));

constexpr auto kVerificationJson =
    JsonFields<Verification>("Verification", JsonOmitEmpty("command", &Verification::Command),
                             JsonOmitEmpty("expect", &Verification::Expect));

constexpr auto kStepJson = JsonFields<Step>(
    "Step", JsonOmitEmpty("id", &Step::Id), JsonOmitEmpty("parent_id", &Step::ParentId),
    JsonMember("title", &Step::Title), JsonOmitEmpty("depends_on", &Step::DependsOn),
    JsonOmitEmpty("verified_files", &Step::VerifiedFiles),
    JsonOmitEmpty("candidate_files", &Step::CandidateFiles),
    JsonOmitEmpty("acceptance", &Step::Acceptance, kCriterionJson),
    JsonOmitEmpty("verification", &Step::Verification, kVerificationJson),
    JsonOmitEmpty("risks", &Step::Risks));

constexpr auto kPlanJson = JsonFields<Plan>(
    "Plan", JsonMember("objective", &Plan::Objective),
    JsonOmitEmpty("assumptions", &Plan::Assumptions, kAssumptionJson),
    JsonOmitEmpty("non_goals", &Plan::NonGoals), JsonMember("steps", &Plan::Steps, kStepJson),
    JsonOmitEmpty("requires_approval", &Plan::RequiresApproval));

}  // namespace

base::Result<std::string> MarshalPlan(const Plan& plan) {
  return base::MarshalJsonFields(plan, kPlanJson);
}

base::Result<Plan> UnmarshalPlan(std::string_view json) {
  return base::ParseJsonRecord(json, kPlanJson);
}

}  // namespace quillmar::plancontract
