#include "tool/builtin/updategoal.h"

#include <fmt/format.h>

#include <vector>

#include "base/text.h"
#include "tool/call_arguments.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

struct CompletionAccount {
  std::vector<std::string> Verified;
  std::vector<std::string> Unverified;
  std::vector<std::string> Risks;
};

base::Result<void> ReadCompletion(const nlohmann::json& value, std::string_view raw,
                                  CompletionAccount& out) {
  base::JsonObjectReader r(value, raw, "completion", CallArgRules());
  r.Strings("verified", out.Verified);
  r.Strings("unverified", out.Unverified);
  r.Strings("risks", out.Risks);
  return r.Status();
}

}  // namespace

std::string UpdateGoal::Description() const {
  return "Report this turn's disposition for the active goal. Call it at the end of every goal "
         "turn instead of using prose markers: `continue` (work is ongoing — give a concrete "
         "next_action), `complete` (the request is fully done, output format and constraints "
         "satisfied, and verification was attempted or reported unavailable), or `blocked` (only "
         "the user can unblock: missing user-only information, an irreversible/externally "
         "visible operation, or changed scope). The host validates your claim against Delivery "
         "acceptance criteria and decides whether to continue automatically. Fields: `status` "
         "(required, one of continue|complete|blocked), `reason` (required for continue and "
         "blocked, optional for complete), `next_action` (optional concrete next step; "
         "recommended for continue), `completion` (recommended with complete: `verified` is "
         "checked against real receipts, while `unverified` and `risks` are yours to declare and "
         "never count against you).";
}

std::string UpdateGoal::Schema() const {
  return R"({"type":"object","properties":{"status":{"type":"string","enum":["continue","complete","blocked"],"description":"continue = keep working autonomously; complete = the goal is fully done and verified; blocked = only the user can unblock."},"reason":{"type":"string","description":"Short explanation. REQUIRED for continue and blocked; optional for complete."},"next_action":{"type":"string","description":"Optional concrete next step. Recommended for continue so the host can guide the next turn."},"completion":{"type":"object","description":"Your own account of the finished work.","properties":{"verified":{"type":"array","items":{"type":"string"},"description":"Commands you ran as proof, as they actually ran. One that never ran, failed, or predates your latest change is recorded as an unbacked claim."},"unverified":{"type":"array","items":{"type":"string"},"description":"What you did NOT verify. The host cannot infer what you skipped, so stating it is the only way it is known — and it never blocks completion."},"risks":{"type":"array","items":{"type":"string"},"description":"Known risks to carry forward."}}}},"required":["status"]})";
}

bool UpdateGoal::ProviderVisible(const base::Context& ctx) const {
  return GoalTurnRecorderFromContext(ctx) != nullptr;
}

base::Result<std::string> UpdateGoal::Execute(const base::Context& ctx,
                                              std::string_view args) const {
  std::string status;
  std::string reason;
  std::string next_action;
  CompletionAccount completion;
  if (base::Result<void> read = ReadCallArgs(args, "updateGoalArgs",
                                             [&](base::JsonObjectReader& r) {
                                               r.Str("status", status);
                                               r.Str("reason", reason);
                                               r.Str("next_action", next_action);
                                               r.Object("completion", completion, ReadCompletion);
                                             });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid update_goal args"));
  }
  status = base::ToLower(base::TrimSpace(status));
  if (status != "continue" && status != "complete" && status != "blocked") {
    return base::Failf(
        "update_goal: status must be one of continue|complete|blocked, got {} — no goal state was "
        "changed",
        base::Quote(status));
  }
  if (status != "complete" && base::TrimSpace(reason).empty()) {
    return base::Failf("update_goal: reason is required for {} — no goal state was changed",
                       status);
  }
  for (size_t i = 0; i < completion.Verified.size(); ++i) {
    if (base::TrimSpace(completion.Verified[i]).empty()) {
      return base::Failf(
          "update_goal: completion.verified[{}] is empty — cite the command as it actually ran, "
          "or leave the list out",
          i);
    }
  }
  std::shared_ptr<GoalTurnRecorder> recorder = GoalTurnRecorderFromContext(ctx);
  if (!recorder) {
    return base::Failf(
        "update_goal is only available while an active goal turn is running — no goal state was "
        "changed");
  }
  base::Result<std::string> recorded = recorder->RecordGoalReport(GoalReport{
      status, std::string(base::TrimSpace(reason)), std::string(base::TrimSpace(next_action))});
  if (!recorded || status != "complete") return recorded;
  std::string text = *std::move(recorded);
  if (completion.Verified.empty() && completion.Unverified.empty() && completion.Risks.empty()) {
    text +=
        " No completion account was given: the report will carry only what the host could "
        "observe.";
  } else {
    text += fmt::format(
        " Completion account recorded ({} verified, {} unverified, {} risks); the verified "
        "commands are reconciled against this session's receipts.",
        completion.Verified.size(), completion.Unverified.size(), completion.Risks.size());
  }
  return text;
}

}  // namespace quillmar::tool::builtin
