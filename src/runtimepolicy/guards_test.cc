#include "runtimepolicy/guards.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "evidence/effects.h"
#include "evidence/verification.h"

namespace quillmar::runtimepolicy {
namespace {

constexpr std::string_view kRoot = "/work/repo";

// A planned call classified as the tool pipeline classifies it.
CallContext Planned(std::string tool, std::string args, std::vector<std::string> paths = {}) {
  CallContext context;
  context.ToolName = std::move(tool);
  context.Args = std::move(args);
  context.WorkspaceRoot = std::string(kRoot);
  evidence::EffectInput input;
  input.Name = context.ToolName;
  input.Args = context.Args;
  input.ReadOnly = context.ToolName == "read_file";
  input.Paths = std::move(paths);
  input.WorkspaceRoot = context.WorkspaceRoot;
  context.Profile = evidence::ClassifyEffect(std::move(input));
  std::string command = BashCommand(context.ToolName, context.Args);
  context.Verification = !command.empty() && evidence::BashCommandIsVerification(command);
  return context;
}

CallContext Shell(std::string_view command) {
  std::string args = R"({"command":)";
  base::AppendJsonString(args, command);
  return Planned("bash", args + "}");
}

CallContext EditOf(std::vector<std::string> paths) {
  return Planned("edit_file", R"({"path":"x"})", std::move(paths));
}

std::string Describe(const GuardDecision& d) {
  static constexpr std::string_view kActions[] = {"allow", "require", "ask", "block"};
  std::vector<std::string> preconditions;
  for (const taskcontract::Obligation& o : d.Preconditions) {
    preconditions.push_back(fmt::format("{}/{}[{}]", o.Kind, o.Origin, fmt::join(o.Targets, " ")));
  }
  return fmt::format("{} [{}] {} {{{}}}", kActions[d.Action], fmt::join(d.Reasons, " "), d.Message,
                     fmt::join(preconditions, ", "));
}

TEST(BashCommandTest, ReadsTheCommandOfShellCallsOnly) {
  EXPECT_EQ(BashCommand(" Bash ", R"({"command":"  go test  "})"), "go test");
  EXPECT_EQ(BashCommand("shell", R"({"command":"ls"})"), "ls");
  EXPECT_EQ(BashCommand("bash", R"({"cmd":"ls"})"), "");
  EXPECT_EQ(BashCommand("bash", R"({"command":7})"), "");
  EXPECT_EQ(BashCommand("bash", "not json"), "");
  EXPECT_EQ(BashCommand("run", R"({"command":"ls"})"), "");
}

TEST(IsExternalCallTest, RestsOnTheCommandsEffectsNotItsText) {
  struct Case {
    CallContext Call;
    bool Want;
  };
  const Case cases[] = {
      {Shell("git push"), true},
      {Shell("git -C x push origin main"), true},
      {Shell("ls && env git push"), true},
      {Shell("sh -c 'git push origin main'"), true},
      {Shell("bash -c \"npm publish\""), true},
      {Shell("sh -c './deploy.sh'"), true},
      {Shell("git ls-files | xargs git push"), true},
      {Shell("npm publish"), true},
      {Shell("docker buildx build --push ."), true},
      {Shell("make deploy"), true},
      {Shell("./deploy.sh prod"), true},
      {Shell("kubectl apply -f app.yaml"), true},
      {Shell("helm upgrade app ./chart"), true},
      {Shell("grep -rn publish src"), false},
      {Shell("grep -r 'git push' ."), false},
      {Shell("git commit -m 'push the fix'"), false},
      {Shell("echo deploy"), false},
      {Shell("kubectl get pods"), false},  // a read the classifier vouches for
      {Shell("rm -rf build"), false},
      {Shell("python gen.py deploy.txt"), false},
      {Planned("deploy_preview", "{}"), true},
      {Planned("mcp__registry__Publish_Package", "{}"), true},
      {Planned("read_file", R"({"path":"deploy.md"})", {"deploy.md"}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExternalCall(c.Call), c.Want) << c.Call.ToolName << " " << c.Call.Args;
  }
}

TEST(GuardsTest, EachGuardJudgesOnePlannedCall) {
  const PlanGuard plan;
  const ConstraintGuard read_only(Constraints{.ForbidMutation = true});
  const ConstraintGuard no_push(Constraints{.ForbidExternal = true});
  const ConstraintGuard no_tests(Constraints{.ForbidTests = true, .AllowedChecks = {"go vet"}});
  const ConstraintGuard only_vet(Constraints{.AllowedChecks = {"go vet"}});
  const MutationDependencyGuard failed_batch(true);
  const MutationDependencyGuard clean_batch(false);
  const ContractPreconditionGuard no_facts(false, false);
  const ContractPreconditionGuard known_facts(true, true);
  const OpaqueWriterGuard opaque;

  CallContext plan_edit = EditOf({"src/server.go"});
  plan_edit.PlanReadOnly = true;
  CallContext plan_read = Planned("read_file", R"({"path":"x"})", {"src/server.go"});
  plan_read.PlanReadOnly = true;
  CallContext second_file = EditOf({"src/b.go"});
  second_file.PriorWriteTargets = {"file:src/a.go"};
  CallContext second_file_known = second_file;
  second_file_known.HasTodo = true;
  second_file_known.HasCriteria = true;
  CallContext second_doc = EditOf({"docs/b.md"});
  second_doc.PriorWriteTargets = {"file:docs/a.md"};
  CallContext doc_after_production = second_doc;
  doc_after_production.PriorProductionWrite = true;
  CallContext same_file_again = EditOf({"src/a.go"});
  same_file_again.PriorWriteTargets = {"file:src/a.go"};
  CallContext unnamed_write = Planned("write_file", "{}");
  unnamed_write.PriorWriteTargets = {"file:src/a.go"};
  CallContext mcp_writer = Planned("mcp__tracker__update", "{}");
  CallContext mcp_interactive = mcp_writer;
  mcp_interactive.Interactive = true;
  CallContext migration_with_todo = EditOf({"db/migrations/0001_init.sql"});
  migration_with_todo.HasTodo = true;

  struct Case {
    std::string Name;
    const Guard* Rule;
    CallContext Call;
    std::string Want;
  };
  const std::string refused_mutation =
      "block [user_constraint] blocked: the current constraints forbid state mutation {}";
  const Case cases[] = {
      {"plan mode refuses a write", &plan, plan_edit,
       "block [plan_boundary] blocked: plan mode forbids workspace mutations until the plan is "
       "approved {}"},
      {"plan mode lets a read run", &plan, plan_read, "allow []  {}"},
      {"plan guard ignores writes outside plan mode", &plan, EditOf({"a.go"}), "allow []  {}"},
      {"read-only refuses a write", &read_only, EditOf({"a.go"}), refused_mutation},
      {"read-only refuses unknown effects even of a reader", &read_only,
       Planned("mcp__tracker__get_issue", "{}"), refused_mutation},
      {"read-only refuses an unknown shell command", &read_only, Shell("./build.sh"),
       refused_mutation},
      {"read-only lets a known reader run", &read_only, Shell("git status"), "allow []  {}"},
      {"no push refuses a push", &no_push, Shell("git -C repo push"),
       "block [user_constraint] blocked: the current constraints forbid push/publish/deploy-style "
       "actions {}"},
      {"no push refuses a tool named for deploying without a command", &no_push,
       Planned("deploy_preview", "{}"),
       "block [user_constraint] blocked: the current constraints forbid push/publish/deploy-style "
       "actions {}"},
      {"no push lets a local write run", &no_push, EditOf({"a.go"}), "allow []  {}"},
      {"no tests refuses verification before the allowlist", &no_tests, Shell("go vet ./..."),
       "block [user_constraint] blocked: the current constraints forbid verification commands {}"},
      {"no tests lets other commands run", &no_tests, Shell("git status"), "allow []  {}"},
      {"the allowlist refuses another check", &only_vet, Shell("go test ./..."),
       "block [user_constraint] blocked: verification command is outside the user allowlist {}"},
      {"the allowlist lets its check run", &only_vet, Shell("go vet ./..."), "allow []  {}"},
      {"a failed batch stops later writes", &failed_batch, EditOf({"a.go"}),
       "block [receipt] blocked: an earlier mutation in this batch failed; later mutations and "
       "verifications cannot run {}"},
      {"a failed batch stops later verification", &failed_batch, Shell("go test ./..."),
       "block [receipt] blocked: an earlier mutation in this batch failed; later mutations and "
       "verifications cannot run {}"},
      {"a failed batch lets reads run", &failed_batch, Shell("cat a.go"), "allow []  {}"},
      {"a clean batch never refuses", &clean_batch, EditOf({"a.go"}), "allow []  {}"},
      {"a first production edit needs nothing", &no_facts, EditOf({"src/a.go"}), "allow []  {}"},
      {"a second file needs a todo and criteria", &no_facts, second_file,
       "block [first_writer] blocked: establish a concrete todo and acceptance criteria before "
       "this class of write {todo/multi_file[file:src/a.go file:src/b.go], "
       "acceptance_criteria/multi_file[file:src/a.go file:src/b.go]}"},
      {"which the context may already hold", &no_facts, second_file_known,
       "require []  {todo/multi_file[file:src/a.go file:src/b.go], "
       "acceptance_criteria/multi_file[file:src/a.go file:src/b.go]}"},
      {"or the guard itself", &known_facts, second_file,
       "require []  {todo/multi_file[file:src/a.go file:src/b.go], "
       "acceptance_criteria/multi_file[file:src/a.go file:src/b.go]}"},
      {"editing the same file again widens nothing", &no_facts, same_file_again, "allow []  {}"},
      {"a second documentation file needs nothing", &no_facts, second_doc, "allow []  {}"},
      {"unless a production write came before", &no_facts, doc_after_production,
       "block [first_writer] blocked: establish a concrete todo and acceptance criteria before "
       "this class of write {todo/multi_file[file:docs/a.md file:docs/b.md], "
       "acceptance_criteria/multi_file[file:docs/a.md file:docs/b.md]}"},
      {"a write naming no file after another write", &no_facts, unnamed_write,
       "block [first_writer] blocked: establish a concrete todo and acceptance criteria before "
       "this class of write {todo/multi_file[], acceptance_criteria/multi_file[]}"},
      {"a migration asks its class's preconditions, only the missing one", &no_facts,
       migration_with_todo,
       "block [first_writer] blocked: establish a concrete todo and acceptance criteria before "
       "this class of write {acceptance_criteria/schema_path[file:db/migrations/0001_init.sql]}"},
      {"verification is no write", &no_facts, Shell("go test ./..."), "allow []  {}"},
      {"an unknown writer is refused without a person to ask", &opaque, mcp_writer,
       "block [opaque_writer] blocked: unknown writer cannot run without an interactive approval "
       "channel {}"},
      {"and asked with one", &opaque, mcp_interactive,
       "ask [opaque_writer] unknown writer requires explicit approval {}"},
      {"an unknown shell command is left to the other guards", &opaque, Shell("./build.sh"),
       "allow []  {}"},
      {"a known writer passes", &opaque, EditOf({"a.go"}), "allow []  {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(c.Rule->BeforeTool(c.Call)), c.Want) << c.Name;
  }
}

TEST(GuardsTest, OnlyBeforeToolCarriesRules) {
  const ConstraintGuard guard(Constraints{.ForbidMutation = true});
  EXPECT_TRUE(guard.AfterTool(ResultContext{.Seq = 3}).empty());
  StopDecision stop = guard.BeforeStop(StopContext{.Opts = {.PermissionDenied = true}});
  EXPECT_EQ(stop.Disposition, taskcontract::kStopReady);
  EXPECT_EQ(stop.Message, "");
}

}  // namespace
}  // namespace quillmar::runtimepolicy
