#include "agent/turn/pauses.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quillmar::agent::turn {

std::string TaskBudgetPause::Message() const {
  return fmt::format(
      "paused after reaching this task's {} budget ({}) — the work so far is saved; send another "
      "message to continue",
      Axis, Detail);
}

std::string MaxStepsPause::Message() const {
  return fmt::format(
      "paused after {} tool-call rounds ({}) — the work so far is saved; send another message to "
      "continue, or set {} higher or to 0 for no limit",
      Steps, Key, Key);
}

std::string FinalReadinessError::Message() const {
  return fmt::format("final-answer readiness failed {} times: {}", Attempts, Reason);
}

std::string RecoveryPauseError::Message() const {
  if (!base::TrimSpace(Text).empty()) return Text;
  return "Automatic retries paused. Quillmar stopped repeated attempts and kept completed work. "
         "Send \"continue\" to start a fresh attempt, or add instructions to change direction.";
}

std::string CompletionUncertainError::Message() const {
  if (!base::TrimSpace(Text).empty()) return Text;
  return "Completion could not be confirmed. Quillmar kept the current result and all completed "
         "work. Send \"continue\" to resume, or restate what should change.";
}

std::string IncompleteReadError::Message() const {
  const std::string_view reason = base::TrimSpace(Reason);
  return "read_file did not complete safely: " +
         (reason.empty() ? std::string("the retained result still has unread content")
                         : std::string(reason));
}

std::string PauseClass(const base::Error& err) {
  if (base::As<TaskBudgetPause>(err)) return "task_budget";
  if (base::As<MaxStepsPause>(err)) return "max_steps";
  if (base::As<FinalReadinessError>(err)) return "final_readiness";
  if (base::As<RecoveryPauseError>(err)) return "recovery_paused";
  if (base::As<CompletionUncertainError>(err)) return "completion_uncertain";
  if (base::As<IncompleteReadError>(err)) return "incomplete_read";
  return "";
}

bool InspectRunPause(const base::Error& err, RunPauseInfo* info) {
  RunPauseInfo out;
  if (const auto* steps = base::As<MaxStepsPause>(err)) {
    out = {.Class = "max_steps", .Steps = steps->Steps, .Key = steps->Key};
  } else if (const auto* budget = base::As<TaskBudgetPause>(err)) {
    out = {.Class = "task_budget", .Key = budget->Axis, .HasDetail = true, .Detail = budget->Detail};
  } else if (const auto* read = base::As<IncompleteReadError>(err)) {
    out = {.Class = "incomplete_read", .HasDetail = true, .Detail = read->Reason};
  } else {
    if (info) *info = {};
    return false;
  }
  if (info) *info = out;
  return true;
}

}  // namespace quillmar::agent::turn
