#include "agent/turn/pauses.h"

#include <gtest/gtest.h>

namespace quillmar::agent::turn {
namespace {

base::Error Readiness() {
  auto err = std::make_shared<FinalReadinessError>();
  err->Attempts = 1;
  err->Reason = "tests not run";
  return base::Error(err);
}

base::Error IncompleteRead(std::string reason) {
  auto err = std::make_shared<IncompleteReadError>();
  err->Reason = std::move(reason);
  return base::Error(err);
}

TEST(PausesTest, TextsClassesAndInspection) {
  struct Case {
    std::string Name;
    base::Error Err;
    std::string Text;
    std::string Cls;
    bool Inspected;
    RunPauseInfo Info;
  };
  const Case cases[] = {
      {"step limit", base::Make<MaxStepsPause>(3, "agent.max_steps"),
       "paused after 3 tool-call rounds (agent.max_steps) — the work so far is saved; send another "
       "message to continue, or set agent.max_steps higher or to 0 for no limit",
       "max_steps", true, {.Class = "max_steps", .Steps = 3, .Key = "agent.max_steps"}},
      {"task budget", base::Make<TaskBudgetPause>("token", "100/100 tokens"),
       "paused after reaching this task's token budget (100/100 tokens) — the work so far is "
       "saved; send another message to continue",
       "task_budget", true,
       {.Class = "task_budget", .Key = "token", .HasDetail = true, .Detail = "100/100 tokens"}},
      {"readiness", Readiness(), "final-answer readiness failed 1 times: tests not run",
       "final_readiness", false, {}},
      {"recovery pause, default text", base::Make<RecoveryPauseError>(),
       "Automatic retries paused. Quillmar stopped repeated attempts and kept completed work. Send "
       "\"continue\" to start a fresh attempt, or add instructions to change direction.",
       "recovery_paused", false, {}},
      {"completion uncertain, default text", base::Make<CompletionUncertainError>(),
       "Completion could not be confirmed. Quillmar kept the current result and all completed "
       "work. Send \"continue\" to resume, or restate what should change.",
       "completion_uncertain", false, {}},
      {"incomplete read without reason", IncompleteRead("  "),
       "read_file did not complete safely: the retained result still has unread content",
       "incomplete_read", true, {.Class = "incomplete_read", .HasDetail = true, .Detail = "  "}},
      {"wrapped pause keeps its class",
       base::Wrap(base::Make<MaxStepsPause>(1, "k"), "turn"),
       "turn: paused after 1 tool-call rounds (k) — the work so far is saved; send another "
       "message to continue, or set k higher or to 0 for no limit",
       "max_steps", true, {.Class = "max_steps", .Steps = 1, .Key = "k"}},
      {"any other error", base::New("boom"), "boom", "", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Err.Message(), c.Text) << c.Name;
    EXPECT_EQ(PauseClass(c.Err), c.Cls) << c.Name;
    RunPauseInfo info{.Class = "stale"};
    EXPECT_EQ(InspectRunPause(c.Err, &info), c.Inspected) << c.Name;
    EXPECT_EQ(info, c.Info) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::agent::turn
