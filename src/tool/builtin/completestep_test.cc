#include "tool/builtin/completestep.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "evidence/context_values.h"
#include "evidence/ledger.h"
#include "instruction/host_checks.h"
#include "planmode/policy.h"
#include "testing/error_of.h"

namespace quillmar::tool::builtin {
namespace {

using evidence::TodoItem;
using quillmar::testing::ErrorOf;

const std::vector<TodoItem> kList = {
    {"Write the parser", "completed", "", 0, "s1"},
    {"Test the parser", "in_progress", "", 0, "s2"},
    {"Document the parser", "pending", "", 0, "s3"},
};

evidence::Receipt Bash(std::string command, bool success) {
  evidence::Receipt r;
  r.ToolName = "bash";
  r.Command = std::move(command);
  r.Success = success;
  return r;
}

evidence::Receipt Write(std::string path) {
  evidence::Receipt r;
  r.ToolName = "edit_file";
  r.Success = true;
  r.Write = true;
  r.Mutation = true;
  r.Paths = {std::move(path)};
  return r;
}

struct Case {
  std::string Name;
  std::string Args;
  std::string Want;  // the answer or its start, or after "!" the start of the error
};

void RunCases(const base::Context& ctx, const std::vector<Case>& cases) {
  CompleteStep tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<std::string> out = tool.Execute(ctx, c.Args);
    if (c.Want.starts_with("!")) {
      std::string got = ErrorOf(out).Message();
      EXPECT_TRUE(got.starts_with(c.Want.substr(1))) << got;
    } else {
      std::string got = out ? *out : "error: " + out.error().Message();
      // A full answer ends with a period; a shorter want names its start.
      if (!c.Want.ends_with(".")) got = got.substr(0, c.Want.size());
      EXPECT_EQ(got, c.Want);
    }
  }
}

class CompleteStepTest : public ::testing::Test {
 protected:
  base::Context Ctx() const { return evidence::WithLedger(base::Background(), ledger_); }
  void SetUp() override {
    evidence::Receipt todos;
    todos.ToolName = "todo_write";
    todos.Success = true;
    todos.Todos = kList;
    ledger_->Record(todos);
  }
  std::shared_ptr<evidence::Ledger> ledger_ = std::make_shared<evidence::Ledger>();
};

TEST_F(CompleteStepTest, ArgumentsAndReferences) {
  const std::string manual =
      R"(,"result":"done","evidence":[{"kind":"manual","summary":"looked"}])";
  RunCases(
      Ctx(),
      {
          {"no reference", R"({"result":"r","evidence":[]})",
           "!step_id, step, or step_index is required"},
          {"negative index alone", R"({"step_index":-1,"result":"r"})",
           "!step_id, step, or step_index is required"},
          {"negative index with a title", R"({"step_index":-1,"step":"Test","result":"r"})",
           "!step_index must be a positive 1-based task-list number"},
          {"blank result", R"({"step":"2","result":"  "})", "!result is required"},
          {"no evidence", R"({"step":"2","result":"r","evidence":[]})",
           "!at least one evidence item is required"},
          {"kind in capitals",
           R"({"step":"2","result":"r","evidence":[{"kind":"Manual","summary":"s"}]})",
           "!evidence 1: invalid kind \"Manual\" (want verification|diff|files|manual)"},
          {"blank summary",
           R"({"step":"2","result":"r","evidence":[{"kind":"manual","summary":" "}]})",
           "!evidence 1: summary is required"},
          {"index wins over title",
           R"({"step_index":2,"step":"Document the parser")" + manual + "}",
           "Step \"2\" signed off with 1 evidence item(s) [manual]. Host evidence: host-verified "
           "0, "
           "manual/unverified 1. Todo step: todo-matched 2 (\"Test the parser\"). The host "
           "advanced "
           "the task list; continue with the next step."},
          {"step id wins", R"({"step_id":"s2","step_index":3)" + manual + "}",
           "Step \"s2\" signed off with 1 evidence item(s) [manual]. Host evidence: host-verified "
           "0, "
           "manual/unverified 1. Todo step: todo-matched 2 (\"Test the parser\"). The host "
           "advanced "
           "the task list; continue with the next step."},
          {"pending item", R"({"step":"Document the parser")" + manual + "}",
           "!step \"Document the parser\" matches pending todo 3 \"Document the parser\"; "
           "complete_step only signs the current in_progress item; finish todo 2 \"Test the "
           "parser\" "
           "first"},
          {"completed item", R"({"step_id":"s1")" + manual + "}",
           "Step \"s1\" signed off with 1 evidence item(s) [manual]. Host evidence: host-verified "
           "0, "
           "manual/unverified 1. Todo step: todo-matched 1 (\"Write the parser\"). The matched "
           "todo "
           "was already completed; the task list is unchanged."},
          {"unknown step", R"({"step":"Deploy")" + manual + "}",
           "!step \"Deploy\" has no matching todo_write item in the current task list; cite the "
           "item's stable step_id — available ids: s1, s2, s3 (list: 1) \"Write the parser\", 2) "
           "\"Test the parser\", 3) \"Document the parser\")"},
      });
}

TEST_F(CompleteStepTest, VerificationCommandsMustHaveRunSuccessfully) {
  ledger_->Record(Bash("make test", false));
  const std::string args =
      R"({"step":"2","result":"r","evidence":[{"kind":"verification","summary":"s","command":" make test "}]})";
  RunCases(Ctx(), {{"failed run", args,
                    "!evidence 1: verification command \"make test\" ran but exited non-zero, so "
                    "it can't prove the step"}});
  CompleteStep tool;
  std::string err = ErrorOf(tool.Execute(Ctx(), args)).Message();
  EXPECT_TRUE(
      err.ends_with("; todo 2 \"Test the parser\" remains in_progress — repair the "
                    "evidence and retry this step before moving on"))
      << err;
  ledger_->Record(Bash("make test", true));
  RunCases(Ctx(), {{"later success", args,
                    "Step \"2\" signed off with 1 evidence item(s) [verification]. Host evidence: "
                    "host-verified 1, manual/unverified 0. Todo step: todo-matched 2 (\"Test the "
                    "parser\"). The host advanced the task list; continue with the next step."}});
  RunCases(
      Ctx(),
      {{"never ran",
        R"({"step":"2","result":"r","evidence":[{"kind":"verification","summary":"s","command":"cargo test"}]})",
        "!evidence 1: verification command \"cargo test\" has no matching successful "
        "receipt — cite the command exactly as it ran in the session; commands that "
        "ran: [\"make test\"] — pick the matching one and retry complete_step"}});
}

TEST_F(CompleteStepTest, SessionHistoryProvesCommandsAndPaths) {
  std::vector<transcript::Message> history(2);
  history[0].Role = "assistant";
  history[0].ToolCalls = {
      {.Id = "c1", .Name = "read_file", .Arguments = R"({"path":"src/a.cc"})"},
      {.Id = "c2", .Name = "grep", .Arguments = R"({"pattern":"x"})"},
      {.Id = "c3", .Name = "bash", .Arguments = R"({"command":"go vet ./..."})"}};
  history[1].Role = "tool";
  history[1].ToolCallId = "c3";
  history[1].Content = "error: exit status 1";
  base::Context ctx = evidence::WithSessionMessages(Ctx(), [history] { return history; });
  auto verification = [](std::string command) {
    return R"({"step":"2","result":"r","evidence":[{"kind":"verification","summary":"s","command":")" +
           command + R"("}]})";
  };
  RunCases(
      ctx,
      {
          {"tool name and path", verification("read_file src/a.cc"), "Step \"2\" signed off"},
          {"shortened citation", verification("read_file src/a.cc..."), "Step \"2\" signed off"},
          {"first word names a tool", verification("grep anything"), "Step \"2\" signed off"},
          {"a failed call proves nothing", verification("go vet ./..."),
           "!evidence 1: verification command \"go vet ./...\" has no matching successful receipt"},
          {"files read in the session",
           R"({"step":"2","result":"r","evidence":[{"kind":"files","summary":"s","paths":["src/a.cc"]}]})",
           "Step \"2\" signed off"},
      });
}

TEST_F(CompleteStepTest, ProjectChecksRunAfterTheLatestWrite) {
  ledger_->Record(Bash("make lint", true));
  ledger_->Record(Write("src/a.cc"));
  base::Context ctx = instruction::WithChecks(Ctx(), {{"make lint", "AGENTS.md", 4}});
  const std::string diff =
      R"({"step":"2","result":"r","evidence":[{"kind":"diff","summary":"s","paths":["src/a.cc"]}]})";
  RunCases(
      ctx,
      {
          {"check older than the write", diff,
           "!project check \"make lint\" from AGENTS.md:4 has no matching successful bash receipt "
           "after the latest matching write in this turn"},
          {"manual evidence needs no check",
           R"({"step":"2","result":"r","evidence":[{"kind":"manual","summary":"s"}]})",
           "Step \"2\" signed off"},
      });
  ledger_->Record(Bash("make lint", true));
  RunCases(ctx, {{"check ran again", diff,
                  "Step \"2\" signed off with 1 evidence item(s) [diff]. Host evidence: "
                  "host-verified 1, manual/unverified 0. Todo step: todo-matched 2 (\"Test the "
                  "parser\"). Project checks: project checks 1. The host advanced the task list; "
                  "continue with the next step."}});
}

// The refusals that guard a sign-off beyond its arguments: each names what
// the step still lacks.
TEST(CompleteStepRefusalTest, EachGuardNamesWhatIsMissing) {
  auto with_todos = [](std::vector<TodoItem> list) {
    auto ledger = std::make_shared<evidence::Ledger>();
    evidence::Receipt todos;
    todos.ToolName = "todo_write";
    todos.Success = true;
    todos.Todos = std::move(list);
    ledger->Record(todos);
    return ledger;
  };
  const std::string manual = R"("result":"r","evidence":[{"kind":"manual","summary":"s"}])";

  auto phases = with_todos({{"Build the phase", "in_progress", "", 0, "p1"},
                            {"First sub-step", "completed", "", 1, "p1a"},
                            {"Second sub-step", "pending", "", 1, "p1b"}});
  RunCases(evidence::WithLedger(base::Background(), phases),
           {{"phase with unfinished sub-steps", R"({"step_id":"p1",)" + manual + "}",
             "!step \"p1\" matches phase 1 \"Build the phase\" whose sub-steps are unfinished; "
             "complete sub-step 3 \"Second sub-step\" first, then sign the phase off"}});

  auto done =
      with_todos({{"Write it", "completed", "", 0, ""}, {"Ship it", "completed", "", 0, ""}});
  RunCases(evidence::WithLedger(base::Background(), done),
           {{"every todo completed", R"({"step":"Celebrate",)" + manual + "}",
             "!step \"Celebrate\" has no matching todo_write item and every current todo is "
             "already completed; this is a renewal sign-off, so retry complete_step with "
             "step_index 2 (the final existing todo \"Ship it\")"}});

  auto ledger = with_todos(kList);
  base::Context ctx = evidence::WithLedger(base::Background(), ledger);
  RunCases(
      evidence::WithAcceptanceCriteria(ctx, {"c1", "c2"}),
      {{"criterion outside the plan",
        R"({"step":"2","result":"r","evidence":[{"kind":"manual","summary":"s","criterion_id":"c9"}]})",
        "!evidence 1: criterion_id \"c9\" is not in the approved plan; cite one of: c1, c2"},
       {"criterion of the plan",
        R"({"step":"2","result":"r","evidence":[{"kind":"manual","summary":"s","criterion_id":"c2"}]})",
        "Step \"2\" signed off"}});
  RunCases(ctx, {{"review without a review run",
                  R"({"step":"2","result":"r","evidence":[{"kind":"review","summary":"s"}]})",
                  "!evidence 1: review evidence requires a completed review run in this turn"}});

  ledger->Record(Write("src/a.cc"));
  ledger->Record(Bash("./opaque.sh", true));
  const std::string opaque =
      R"({"step":"2","result":"r","evidence":[{"kind":"verification","summary":"s","command":"./opaque.sh"}]})";
  RunCases(evidence::WithClosedLoopExecution(ctx, true),
           {{"opaque command after a change", opaque,
             "!evidence 1: command \"./opaque.sh\" ran successfully but is not a recognized "
             "closed-loop verification"}});
  RunCases(ctx, {{"outside closed-loop execution", opaque, "Step \"2\" signed off"}});
}

TEST(CompleteStepPlainTest, WithoutLedgerOrListAndInPlanMode) {
  CompleteStep tool;
  EXPECT_EQ(tool.Execute(base::Background(),
                         R"({"step":"x","result":"r","evidence":[{"kind":"diff","summary":"s"}]})")
                .value_or(""),
            "Step \"x\" signed off with 1 evidence item(s) [diff]. The host advanced the task "
            "list; continue with the next step.");
  EXPECT_TRUE(tool.ProviderVisible(base::Background()));
  EXPECT_FALSE(tool.ProviderVisible(planmode::WithActive(base::Background(), true)));
}

}  // namespace
}  // namespace quillmar::tool::builtin
