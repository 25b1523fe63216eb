#include "runtimepolicy/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "evidence/effects.h"
#include "evidence/testing/receipts.h"
#include "runtimepolicy/guards.h"

namespace quillmar::runtimepolicy {
namespace {

using evidence::Receipt;
using evidence::testing::Bash;
using evidence::testing::Edit;
using taskcontract::Obligation;

constexpr std::string_view kRoot = "/work/repo";

// A guard with fixed answers that records what the engine showed it.
class ScriptedGuard : public Guard {
 public:
  ScriptedGuard(GuardDecision before_tool, StopDecision before_stop = {})
      : before_tool_(std::move(before_tool)), before_stop_(std::move(before_stop)) {}

  std::vector<Receipt> AfterTool(const ResultContext& context) const override {
    Committed.push_back(context.Seq);
    return {context.Receipt};
  }
  StopDecision BeforeStop(const StopContext&) const override { return before_stop_; }
  GuardDecision BeforeTool(const CallContext& context) const override {
    Seen.push_back(context);
    return before_tool_;
  }

  // Written under the engine's lock, read after the calls returned.
  mutable std::vector<int64_t> Committed;
  mutable std::vector<CallContext> Seen;

 private:
  GuardDecision before_tool_;
  StopDecision before_stop_;
};

GuardDecision Answer(GuardAction action, std::string reason, std::string message) {
  GuardDecision decision{.Action = action, .Message = std::move(message)};
  if (!reason.empty()) decision.Reasons.push_back(std::move(reason));
  decision.Preconditions.push_back(Obligation{.Kind = "todo", .Origin = decision.Message});
  return decision;
}

struct Scripted {
  std::unique_ptr<Engine> Policy;
  std::vector<const ScriptedGuard*> Guards;
};

Scripted EngineOf(std::vector<GuardDecision> answers, std::vector<StopDecision> stops = {},
                  Constraints constraints = {}) {
  Scripted out;
  std::vector<std::unique_ptr<Guard>> guards;
  for (size_t i = 0; i < answers.size(); ++i) {
    auto guard =
        std::make_unique<ScriptedGuard>(answers[i], i < stops.size() ? stops[i] : StopDecision{});
    out.Guards.push_back(guard.get());
    guards.push_back(std::move(guard));
  }
  out.Policy = std::make_unique<Engine>(std::move(constraints), std::move(guards));
  return out;
}

TEST(EngineTest, MergesGuardAnswersStrongestFirstEarliestMessage) {
  struct Case {
    std::string Name;
    std::vector<GuardDecision> Answers;
    GuardAction WantAction;
    std::string WantMessage;
    std::vector<std::string> WantReasons;
  };
  const Case cases[] = {
      {"no guards", {}, kGuardAllow, "", {}},
      {"two blocks: the first message stands",
       {Answer(kGuardBlock, "r1", "A"), Answer(kGuardBlock, "r2", "B")},
       kGuardBlock,
       "A",
       {"r1", "r2"}},
      {"a stronger answer without a message keeps the earlier one",
       {Answer(kGuardRequire, "", "C"), Answer(kGuardBlock, "r2", "")},
       kGuardBlock,
       "C",
       {"r2"}},
      {"a weaker answer never replaces",
       {Answer(kGuardAsk, "opaque", "ask"), Answer(kGuardRequire, "", "req"),
        Answer(kGuardAllow, "", "fine")},
       kGuardAsk,
       "ask",
       {"opaque"}},
      {"an equal answer fills an empty message",
       {Answer(kGuardBlock, "r1", ""), Answer(kGuardBlock, "r2", "B")},
       kGuardBlock,
       "B",
       {"r1", "r2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Scripted scripted = EngineOf(c.Answers);
    GuardDecision got = scripted.Policy->BeforeTool(CallContext{});
    EXPECT_EQ(got.Action, c.WantAction);
    EXPECT_EQ(got.Message, c.WantMessage);
    EXPECT_THAT(got.Reasons, ::testing::ElementsAreArray(c.WantReasons));
    // Preconditions of every answer, whatever its strength, in guard order.
    EXPECT_EQ(got.Preconditions.size(), c.Answers.size());
  }
}

TEST(EngineTest, CompletesTheCallContextFromItsContract) {
  Scripted scripted = EngineOf({GuardDecision{}}, {}, Constraints{.ForbidTests = true});
  Engine& engine = *scripted.Policy;
  auto seen = [&] { return scripted.Guards[0]->Seen.back(); };

  CallContext stale;
  stale.PriorWriteTargets = {"file:elsewhere.go"};
  stale.PriorProductionWrite = true;
  (void)engine.BeforeTool(stale);
  EXPECT_FALSE(seen().HasTodo);
  EXPECT_FALSE(seen().HasCriteria);
  EXPECT_TRUE(seen().TestsForbidden);  // from the constraints
  EXPECT_TRUE(seen().PriorWriteTargets.empty());
  EXPECT_FALSE(seen().PriorProductionWrite);

  // Documentation edits count as writes, not as production writes; a
  // repository-only write counts as production without adding a target.
  taskcontract::RebuildFacts facts;
  facts.WorkspaceRoot = std::string(kRoot);
  facts.Receipts = {Edit({"README.md"}), Edit({"docs/guide.md", "README.md"})};
  engine.Rebuild(facts);
  (void)engine.BeforeTool(CallContext{});
  EXPECT_THAT(seen().PriorWriteTargets,
              ::testing::ElementsAre("file:README.md", "file:docs/guide.md"));
  EXPECT_FALSE(seen().PriorProductionWrite);

  facts.Receipts.push_back(Bash("git tag v1"));
  facts.Todos = {{.Content = "ship", .Status = "pending"}};
  engine.Rebuild(facts);
  (void)engine.BeforeTool(CallContext{});
  EXPECT_THAT(seen().PriorWriteTargets,
              ::testing::ElementsAre("file:README.md", "file:docs/guide.md"));
  EXPECT_TRUE(seen().PriorProductionWrite);
  EXPECT_TRUE(seen().HasTodo);      // a requirement with an id
  EXPECT_TRUE(seen().HasCriteria);  // todos are required

  CallContext given;
  given.HasTodo = true;
  Scripted fresh = EngineOf({GuardDecision{}});
  (void)fresh.Policy->BeforeTool(given);
  EXPECT_TRUE(fresh.Guards[0]->Seen.back().HasTodo);
  EXPECT_FALSE(fresh.Guards[0]->Seen.back().TestsForbidden);
}

TEST(EngineTest, NumbersCommittedReceiptsAndReplaysOnlyNewOnes) {
  Scripted scripted = EngineOf({GuardDecision{}});
  Engine& engine = *scripted.Policy;
  for (int i = 0; i < 3; ++i) engine.CommitReceipt(ResultContext{.Receipt = Bash("ls")});
  engine.CommitReceipt(ResultContext{.Seq = 10, .Receipt = Bash("ls")});
  engine.CommitReceipt(ResultContext{.Receipt = Bash("ls")});
  engine.CommitReceipt(ResultContext{.Seq = 4, .Receipt = Bash("ls")});  // late: keeps its number
  engine.CommitReceipt(ResultContext{.Receipt = Bash("ls")});
  EXPECT_THAT(scripted.Guards[0]->Committed, ::testing::ElementsAre(1, 2, 3, 10, 11, 4, 12));

  // Replay: a rebuild counted three receipts; only the fourth and fifth of
  // the ledger are new, and guards are not told of them.
  Scripted replay = EngineOf({GuardDecision{}});
  taskcontract::RebuildFacts facts;
  facts.WorkspaceRoot = std::string(kRoot);
  facts.ProjectChecks = {"go test ./..."};
  facts.Receipts = {Bash("ls"), Bash("ls"), Bash("ls")};
  replay.Policy->Rebuild(facts);
  std::vector<Receipt> ledger = facts.Receipts;
  ledger.push_back(Edit({"src/a.go"}));
  ledger.push_back(Bash("go test ./..."));
  replay.Policy->SyncReceipts(ledger, kRoot, false);
  replay.Policy->SyncReceipts(ledger, kRoot, false);  // nothing new the second time
  taskcontract::Contract contract = replay.Policy->Snapshot();
  ASSERT_EQ(contract.Obligations.size(), 2u);
  EXPECT_EQ(contract.Obligations[0].Kind, "targeted_verification");
  EXPECT_THAT(contract.Obligations[0].SatisfiedBy, ::testing::ElementsAre(5));
  EXPECT_EQ(contract.Checks[0].Evidence.size(), 1u);
  EXPECT_TRUE(replay.Guards[0]->Committed.empty());
  // The next committed receipt follows the replayed ones.
  replay.Policy->CommitReceipt(ResultContext{.Receipt = Bash("ls")});
  EXPECT_THAT(replay.Guards[0]->Committed, ::testing::ElementsAre(6));
}

TEST(EngineTest, ConstraintsShapeWhatAReceiptCharges) {
  Engine engine(Constraints{.ForbidTests = true, .RequireFullVerification = true});
  engine.CommitReceipt(
      ResultContext{.Receipt = Edit({"src/a.go"}), .WorkspaceRoot = std::string(kRoot)});
  std::vector<std::string> got;
  for (const Obligation& o : engine.Snapshot().Obligations) {
    got.push_back(o.Kind + "/" + std::to_string(o.Enforcement) + "/" + o.Origin);
  }
  EXPECT_THAT(got, ::testing::ElementsAre("targeted_verification/0/production_edit",
                                          "diff_review/1/production_edit",
                                          "full_verification/0/user_constraint"));
}

TEST(EngineTest, BeforeStopRaisesTheContractsDispositionOnlyByStrongerAnswers) {
  struct Case {
    std::string Name;
    std::vector<StopDecision> Stops;
    StopContext Context;
    std::string WantDisposition;
    std::string WantMessage;
  };
  const Case cases[] = {
      {"the contract alone", {}, {}, "continue", ""},
      {"a weaker guard keeps the contract's empty message",
       {StopDecision{taskcontract::kStopReady, "ignored"}},
       {},
       "continue",
       ""},
      {"a stronger guard replaces disposition and message",
       {StopDecision{taskcontract::kStopPartial, "P"},
        StopDecision{taskcontract::kStopBlocked, ""}},
       {},
       "blocked",
       ""},
      {"the options reach the contract", {}, {.Opts = {.PermissionDenied = true}}, "blocked", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<GuardDecision> answers(c.Stops.size());
    Scripted scripted = EngineOf(answers, c.Stops);
    // A contract with one strict and one advisory open duty.
    taskcontract::RebuildFacts facts;
    facts.WorkspaceRoot = std::string(kRoot);
    facts.TestsForbidden = true;
    facts.Receipts = {Edit({"db/migrations/0001_init.sql"})};
    scripted.Policy->Rebuild(facts);
    StopDecision got = scripted.Policy->BeforeStop(c.Context);
    EXPECT_EQ(taskcontract::String(got.Disposition), c.WantDisposition);
    EXPECT_EQ(got.Message, c.WantMessage);
    ASSERT_EQ(got.Advisory.size(), 1u);
    EXPECT_EQ(got.Advisory[0].Kind, "full_verification");
  }
  Engine empty(Constraints{});
  EXPECT_EQ(empty.BeforeStop({}).Disposition, taskcontract::kStopReady);
}

TEST(EngineTest, RecoveryAttemptsTurnAHeldStopIntoBlocked) {
  Engine engine(Constraints{});
  taskcontract::RebuildFacts facts;
  facts.WorkspaceRoot = std::string(kRoot);
  facts.Receipts = {Edit({"db/migrations/0001_init.sql"})};
  engine.Rebuild(facts);
  StopContext unavailable{.Opts = {.EnvUnavailable = true}};
  EXPECT_EQ(engine.BeforeStop(unavailable).Disposition, taskcontract::kStopContinue);
  engine.NoteRecoveryAttempt();
  EXPECT_EQ(engine.BeforeStop(unavailable).Disposition, taskcontract::kStopBlocked);
}

TEST(EngineTest, StandardGuardsRefuseInTheirOrder) {
  // A production edit in plan mode: the plan guard and the constraint guard
  // both refuse, and the plan guard's message is the one the model reads.
  Constraints plan_mode{.ForbidMutation = true, .PlanModeReadOnly = true};
  Engine engine(plan_mode);
  CallContext edit;
  edit.ToolName = "edit_file";
  edit.Args = R"({"path":"src/server.go"})";
  edit.PlanReadOnly = true;
  edit.WorkspaceRoot = std::string(kRoot);
  edit.Profile = evidence::ClassifyEffect(
      {.Name = edit.ToolName, .Args = edit.Args, .Paths = {"src/server.go"}});
  GuardDecision got = engine.BeforeTool(edit);
  EXPECT_EQ(got.Action, kGuardBlock);
  EXPECT_EQ(got.Message,
            "blocked: plan mode forbids workspace mutations until the plan is approved");
  EXPECT_THAT(got.Reasons, ::testing::ElementsAre("plan_boundary", "user_constraint"));

  // A second production file with nothing planned, then with a todo list.
  Engine writer(Constraints{});
  writer.CommitReceipt(
      ResultContext{.Receipt = Edit({"src/a.go"}), .WorkspaceRoot = std::string(kRoot)});
  CallContext second = edit;
  second.PlanReadOnly = false;
  second.Profile =
      evidence::ClassifyEffect({.Name = "edit_file", .Args = edit.Args, .Paths = {"src/b.go"}});
  got = writer.BeforeTool(second);
  EXPECT_EQ(got.Action, kGuardBlock);
  EXPECT_THAT(got.Reasons, ::testing::ElementsAre("first_writer"));
  ASSERT_EQ(got.Preconditions.size(), 2u);
  EXPECT_THAT(got.Preconditions[0].Targets,
              ::testing::ElementsAre("file:src/a.go", "file:src/b.go"));

  taskcontract::RebuildFacts facts;
  facts.WorkspaceRoot = std::string(kRoot);
  facts.Todos = {{.Content = "split the parser", .Status = "in_progress"}};
  facts.Receipts = {Edit({"src/a.go"})};
  writer.Rebuild(facts);
  got = writer.BeforeTool(second);
  EXPECT_EQ(got.Action, kGuardRequire);
  EXPECT_EQ(got.Message, "");
  EXPECT_EQ(got.Preconditions.size(), 2u);
}

TEST(EngineTest, ConcurrentCallsAreAnsweredOneAfterAnother) {
  Engine engine(Constraints{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&engine, t] {
      for (int i = 0; i < 50; ++i) {
        engine.CommitReceipt(ResultContext{.Receipt = Edit({"src/f" + std::to_string(t) + ".go"}),
                                           .WorkspaceRoot = std::string(kRoot)});
        (void)engine.BeforeTool(CallContext{});
        (void)engine.Snapshot();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  engine.SyncReceipts(std::vector<Receipt>(200, Bash("ls")), kRoot, false);
  taskcontract::Contract contract = engine.Snapshot();
  EXPECT_EQ(contract.Epoch(), 200u);
  EXPECT_EQ(contract.Obligations.size(), 8u);  // one verification and one review per file
}

TEST(TurnConstraintsTest, ComeFromTheContextOrThePromptAndOnlyTighten) {
  base::Context background;
  Constraints from_prompt = TurnConstraints(background, {.TaskText = "fix it, `don't push`"});
  EXPECT_FALSE(from_prompt.ForbidExternal);

  Constraints planning = TurnConstraints(background, {.TaskText = "fix it", .PlanMode = true});
  EXPECT_TRUE(planning.PlanModeReadOnly);
  EXPECT_TRUE(planning.ForbidMutation);

  // The context's constraints win over the prompt, plan mode included.
  base::Context given =
      base::WithValue(background, kConstraintsKey, Constraints{.ForbidExternal = true});
  Constraints from_context = TurnConstraints(given, {.TaskText = "read-only", .PlanMode = true});
  EXPECT_EQ(from_context, Constraints{.ForbidExternal = true});

  InheritedExecutionContext parent{
      .Constraints = {.ForbidTests = true,
                      .AllowedChecks = {"go vet"},
                      .RequireFullVerification = true,
                      .PolicyFloor = taskcontract::kPolicyFloorDelivery},
      .PlanReadOnly = true};
  Constraints child =
      TurnConstraints(background, {.TaskText = "only run make check", .AgentInherited = &parent});
  EXPECT_TRUE(child.ForbidTests);
  EXPECT_TRUE(child.RequireFullVerification);
  EXPECT_TRUE(child.PlanModeReadOnly);
  EXPECT_TRUE(child.ForbidMutation);
  EXPECT_EQ(child.PolicyFloor, taskcontract::kPolicyFloorDelivery);
  EXPECT_THAT(child.AllowedChecks, ::testing::ElementsAre("make check"));  // its own stay

  // The context's inherited policy wins over the agent's own.
  InheritedExecutionContext lenient;
  base::Context inherited = base::WithValue(background, kInheritKey, lenient);
  Constraints loose = TurnConstraints(inherited, {.TaskText = "fix", .AgentInherited = &parent});
  EXPECT_FALSE(loose.ForbidTests);
  EXPECT_TRUE(loose.AllowedChecks.empty());

  // A read-only executor ignores what it inherits.
  Constraints executor = TurnConstraints(
      background, {.TaskText = "fix", .AgentInherited = &parent, .ReadOnlyExecutor = true});
  EXPECT_EQ(executor, Constraints{});
}

}  // namespace
}  // namespace quillmar::runtimepolicy
