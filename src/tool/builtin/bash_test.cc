#include "tool/builtin/bash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "jobs/manager.h"
#include "proc/process_table.h"
#include "sandbox/escape.h"
#include "sandbox/writable_roots.h"
#include "secrets/credential_env.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "tool/builtin/bash_internal.h"
#include "tool/builtin/bgjobs.h"

namespace quillmar::tool::builtin {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::ErrorOf;
using quillmar::testing::Eventually;

std::string Args(std::string command) {
  return base::EncodeJson(nlohmann::ordered_json{{"command", command}}).value();
}

BashSetup ShSetup() {
  BashSetup setup;
  setup.Shell = {shells::ShellKind::kBash, "/bin/bash"};
  return setup;
}

bool Gone(uint32_t pid) {
  std::optional<proc::detail::ProcessEntry> entry = proc::detail::ReadProcessEntry(pid);
  return !entry || entry->State == 'Z';
}

// A command that leaves one process behind for every way of leaving a tree
// (its own session, a double fork, no tree marker, SIGTERM ignored), writes
// their pids to dir and, once they all run, goes on with `then`.
std::string EscapingCommand(const testing::TempDir& dir, const std::string& then) {
  const std::string unset = "env -u " + std::string(proc::detail::kTreeMarkerVariable);
  // Through a variable, so that the command does not read as one that
  // means to leave processes running.
  const std::vector<std::string> ways = {"$DETACH", "", unset, unset + " $DETACH"};
  std::string script = "DETACH=setsid; ";
  for (size_t i = 0; i < ways.size(); ++i) {
    std::string file = dir.Join("p" + std::to_string(i));
    script += "( (" + ways[i] + " sh -c 'trap \"\" TERM; echo $$ > " + file + ".tmp; mv " + file +
              ".tmp " + file + "; exec sleep 300' >/dev/null 2>&1 &) & ); ";
  }
  for (size_t i = 0; i < ways.size(); ++i) {
    script += "until [ -s " + dir.Join("p" + std::to_string(i)) + " ]; do sleep 0.01; done; ";
  }
  return script + then;
}

std::vector<uint32_t> EscapedPids(const testing::TempDir& dir) {
  std::vector<uint32_t> pids;
  for (int i = 0; i < 4; ++i) {
    pids.push_back(static_cast<uint32_t>(
        std::stoul("0" + testing::ReadFile(dir.Join("p" + std::to_string(i))))));
  }
  return pids;
}

class BashTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t pid : leftovers_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  void ExpectNoSurvivor(const std::vector<uint32_t>& pids) {
    leftovers_.insert(leftovers_.end(), pids.begin(), pids.end());
    for (uint32_t pid : pids) {
      EXPECT_NE(pid, 0u);
      EXPECT_TRUE(Eventually([&] { return Gone(pid); })) << "pid " << pid << " survived";
    }
  }
  std::vector<uint32_t> leftovers_;
};

TEST_F(BashTest, PreflightFailuresRunNothing) {
  struct Case {
    std::string Name;
    std::string Args;
    std::string WantErr;
  };
  const Case cases[] = {
      {"empty command", R"({"command":""})", "command is required"},
      {"justification before globs",
       R"({"command":"true","additional_write_dirs":["/tmp/*"],"justification":"  "})",
       "justification is required when additional_write_dirs is set"},
      {"empty entry", R"({"command":"true","additional_write_dirs":[" "],"justification":"j"})",
       "additional_write_dirs entries must be non-empty directories"},
      {"glob, quoted trimmed",
       R"({"command":"true","additional_write_dirs":["/a", " /b/ * "],"justification":"j"})",
       "additional_write_dirs \"/b/ *\" must be a concrete directory, not a glob"},
      {"not an object", "[1]", "invalid args: "},
  };
  Bash bash(ShSetup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<DetailedResult> out = bash.ExecuteDetailed(base::Background(), c.Args);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().Message().starts_with(c.WantErr)) << out.error().Message();
    std::optional<ShellExecution> record = ExecutionOf(out.error());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->State, "not_run");
    EXPECT_EQ(record->FailurePhase, "preflight");
    EXPECT_EQ(record->MutationRisk, "not_started");
    EXPECT_EQ(record->Verification, "not_verification");
  }
}

TEST_F(BashTest, DeclaresTheDirectoriesAsGiven) {
  Bash bash(ShSetup());
  base::Result<WriteAccessDeclaration> declared = bash.DeclareWriteAccess(
      R"({"command":"","additional_write_dirs":["~/.local ","out"],"justification":" install "})");
  ASSERT_TRUE(declared) << declared.error().Message();
  EXPECT_EQ(*declared, (WriteAccessDeclaration{{"~/.local ", "out"}, "install"}));
}

TEST_F(BashTest, ForegroundOutcomes) {
  struct Case {
    std::string Name;
    std::string Command;
    std::string WantText;
    std::string WantErr;
    std::string WantState;
    std::string WantPhase;
    std::string WantRisk;
    std::optional<int64_t> WantExit;
  };
  const Case cases[] = {
      {"success", "echo out; echo err >&2", "out\nerr\n", "", "completed", "", "may_have_completed",
       0},
      {"silent success", "true", "", "", "completed", "", "may_have_completed", 0},
      {"blank command runs", "   ", "", "", "completed", "", "may_have_completed", 0},
      {"non-zero exit keeps its output", "echo partial; exit 3", "partial\n",
       "command exited: exit status 3", "failed", "execution", "may_be_partial", 3},
  };
  Bash bash(ShSetup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<DetailedResult> out = bash.ExecuteDetailed(base::Background(), Args(c.Command));
    std::optional<ShellExecution> record = out ? out->Execution : ExecutionOf(out.error());
    EXPECT_EQ(ErrorOf(out).Message(), c.WantErr);
    EXPECT_EQ(out ? out->Output : tool::OutputOf(out.error()), c.WantText);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->State, c.WantState);
    EXPECT_EQ(record->FailurePhase, c.WantPhase);
    EXPECT_EQ(record->MutationRisk, c.WantRisk);
    EXPECT_EQ(record->ExitCode, c.WantExit);
    EXPECT_EQ(record->Shell, "bash");
  }
}

TEST_F(BashTest, TimeoutAndCancelLeaveNoProcess) {
  struct Case {
    std::string Name;
    bool Preserve;
    bool Cancel;
    std::string WantState;
  };
  const Case cases[] = {
      {"time-out", false, false, "timed_out"},
      {"time-out, preserved", true, false, "timed_out"},
      {"cancelled", false, true, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    BashSetup setup = ShSetup();
    setup.Timeout = c.Cancel ? base::Duration::zero() : base::Duration(5s);
    Bash bash(setup);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::thread canceller;
    if (c.Cancel) {
      canceller = std::thread([&, cancel = cancel] {
        // Every escapee runs before the call is cancelled.
        EXPECT_TRUE(Eventually([&] {
          for (int i = 0; i < 4; ++i) {
            if (testing::ReadFile(dir.Join("p" + std::to_string(i))).empty()) return false;
          }
          return true;
        }));
        cancel();
      });
    }
    nlohmann::ordered_json args = {{"command", EscapingCommand(dir, "sleep 300")},
                                   {"preserve_background_processes", c.Preserve}};
    base::Result<DetailedResult> out = bash.ExecuteDetailed(ctx, base::EncodeJson(args).value());
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(out);
    std::optional<ShellExecution> record = ExecutionOf(out.error());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->State, c.WantState);
    EXPECT_EQ(record->MutationRisk, "may_be_partial");
    ExpectNoSurvivor(EscapedPids(dir));
  }
}

TEST_F(BashTest, LeftoversDieWithTheShellUnlessKeptOnPurpose) {
  struct Case {
    std::string Name;
    std::string Then;
    bool Preserve;
    bool Survive;
  };
  const Case cases[] = {
      {"plain exit", "true", false, false},
      {"preserved", "true", true, true},
      {"explicit keepalive", "nohup true & wait", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    Bash bash(ShSetup());
    nlohmann::ordered_json args = {{"command", EscapingCommand(dir, c.Then)},
                                   {"preserve_background_processes", c.Preserve}};
    base::Result<DetailedResult> out =
        bash.ExecuteDetailed(base::Background(), base::EncodeJson(args).value());
    ASSERT_TRUE(out) << out.error().Message();
    std::vector<uint32_t> pids = EscapedPids(dir);
    if (c.Survive) {
      for (uint32_t pid : pids) EXPECT_FALSE(Gone(pid)) << pid;
      leftovers_.insert(leftovers_.end(), pids.begin(), pids.end());
    } else {
      ExpectNoSurvivor(pids);
    }
  }
}

TEST_F(BashTest, BackgroundJobsBelongToTheCallersSession) {
  Bash bash(ShSetup());
  std::string args = R"({"command":"echo started","run_in_background":true})";
  std::shared_ptr<jobs::Manager> manager = jobs::Manager::New(nullptr);
  struct Case {
    std::string Name;
    base::Context Ctx;
    std::string WantErr;
  };
  const Case refusals[] = {
      {"no manager", jobs::WithSession(base::Background(), "s1"),
       "background execution is not available in this context"},
      {"no session", jobs::WithManager(base::Background(), manager),
       "background execution is not available in this context: the call carries no session"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.Name);
    base::Result<DetailedResult> out = bash.ExecuteDetailed(c.Ctx, args);
    EXPECT_EQ(ErrorOf(out).Message(), c.WantErr);
    ASSERT_FALSE(out);
    EXPECT_EQ(ExecutionOf(out.error())->FailurePhase, "dependency");
  }
  base::Context ctx = jobs::WithSession(jobs::WithManager(base::Background(), manager), "s1");
  base::Result<DetailedResult> out = bash.ExecuteDetailed(ctx, args);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Output,
            "Started background job \"bash-1\". It keeps running across turns; read new output "
            "with bash_output(job_id=\"bash-1\"), wait for it with wait, or stop it with "
            "kill_shell(job_id=\"bash-1\").");
  EXPECT_EQ(out->Execution->State, "background_started");
  EXPECT_EQ(out->Execution->ExitCode, std::nullopt);
  WaitJob wait;
  base::Result<std::string> waited = wait.Execute(ctx, R"({"job_ids":["bash-1"]})");
  EXPECT_EQ(waited.value_or(""), "[bash-1 (echo started)] done\nstarted\n");
}

TEST_F(BashTest, KillingABackgroundJobLeavesNoProcess) {
  testing::TempDir dir;
  Bash bash(ShSetup());
  std::shared_ptr<jobs::Manager> manager = jobs::Manager::New(nullptr);
  base::Context ctx = jobs::WithSession(jobs::WithManager(base::Background(), manager), "s1");
  nlohmann::ordered_json args = {{"command", EscapingCommand(dir, "sleep 300")},
                                 {"run_in_background", true}};
  ASSERT_TRUE(bash.ExecuteDetailed(ctx, base::EncodeJson(args).value()));
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < 4; ++i) {
      if (testing::ReadFile(dir.Join("p" + std::to_string(i))).empty()) return false;
    }
    return true;
  }));
  KillShell kill;
  EXPECT_EQ(kill.Execute(ctx, R"({"job_id":"bash-1"})").value_or(""),
            "Killed background job \"bash-1\".");
  ExpectNoSurvivor(EscapedPids(dir));
}

// An approver that answers from its fields and counts the questions.
class Approver : public sandbox::EscapeApprover {
 public:
  base::Result<sandbox::EscapeDecision> ApproveSandboxEscape(
      const base::Context&, const sandbox::EscapeRequest& request) override {
    ++Asked;
    return Decision;
  }
  bool SandboxEscapeSessionAllowed(const base::Context&, const sandbox::EscapeRequest&) override {
    return SessionAllowed;
  }
  sandbox::EscapeDecision Decision;
  bool SessionAllowed = false;
  int Asked = 0;
};

TEST_F(BashTest, EnforceModeRunsConfinedOrOnlyWithApproval) {
  struct Case {
    std::string Name;
    bool Confinable;
    std::shared_ptr<Approver> Approver;
    std::string WantText;
    std::string WantErr;
    int WantAsked;
  };
  auto approver = [](bool session, bool approved, std::string denial) {
    auto a = std::make_shared<Approver>();
    a->SessionAllowed = session;
    a->Decision = {approved, std::move(denial)};
    return a;
  };
  const std::string unavailable =
      "bash sandbox requested but unavailable on this host; refusing to run unconfined. ";
  const Case cases[] = {
      {"confined", true, nullptr, "confined\n", "", 0},
      // A session allowance never switches off a sandbox that works.
      {"confined despite a session allowance", true, approver(true, true, ""), "confined\n", "", 0},
      {"unconfinable, no approver", false, nullptr, "", unavailable, 0},
      {"unconfinable, session allowance", false, approver(true, false, ""), "plain\n", "", 0},
      {"unconfinable, approved once", false, approver(false, true, ""), "plain\n", "", 1},
      {"unconfinable, refused with a reason", false, approver(false, false, "not today"), "",
       "not today", 1},
      {"unconfinable, refused", false, approver(false, false, ""), "", unavailable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BashSetup setup = ShSetup();
    setup.Sandbox.Mode = "enforce";
    const bool confinable = c.Confinable;
    setup.Launcher = [confinable](const shells::Shell& shell, std::string_view,
                                  const sandbox::Spec&) {
      // Stands in for the confinement entry: the command it runs says which.
      return sandbox::ConfinedCommand{shell.Argv(confinable ? "echo confined" : "echo plain"),
                                      confinable};
    };
    Bash bash(setup);
    base::Context ctx = sandbox::WithEscapeApprover(base::Background(), c.Approver);
    base::Result<DetailedResult> out = bash.ExecuteDetailed(ctx, Args("echo plain"));
    EXPECT_TRUE(ErrorOf(out).Message().starts_with(c.WantErr)) << ErrorOf(out).Message();
    if (c.WantErr.empty()) {
      EXPECT_TRUE(c.WantErr.empty() == ErrorOf(out).Message().empty());
      EXPECT_EQ(out ? out->Output : "", c.WantText);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(ExecutionOf(out.error())->FailurePhase, "authorization");
    }
    if (c.Approver) EXPECT_EQ(c.Approver->Asked, c.WantAsked);
  }
}

TEST_F(BashTest, PerCallSpecificationProtectsTheStateRoot) {
  testing::TempDir dir;
  struct Case {
    std::string Name;
    std::vector<std::string> Protected;
    std::vector<std::string> PerCall;
    std::vector<std::string> WantWrite;
    std::vector<std::string> WantProtected;
  };
  const std::string state = dir.Join("state");
  const Case cases[] = {
      {"state root protected", {}, {}, {"/ws"}, {state}},
      {"configured protection kept", {"/kept"}, {}, {"/ws"}, {"/kept"}},
      {"per-call roots added and collapsed", {}, {"/ws/sub", "/extra"}, {"/ws", "/extra"}, {state}},
  };
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BashSetup setup = ShSetup();
    setup.Sandbox.WriteRoots = {"/ws"};
    setup.Sandbox.ProtectedWriteRoots = c.Protected;
    setup.Guard = NewSessionDataGuard(state, {});
    sandbox::Spec seen;
    setup.Launcher = [&seen](const shells::Shell& shell, std::string_view command,
                             const sandbox::Spec& spec) {
      seen = spec;
      return sandbox::ConfinedCommand{shell.Argv(command), false};
    };
    Bash bash(setup);
    base::Context ctx = sandbox::WithPerCallWriteRoots(base::Background(), c.PerCall);
    ASSERT_TRUE(bash.ExecuteDetailed(ctx, Args("true")));
    EXPECT_EQ(seen.WriteRoots, c.WantWrite);
    EXPECT_EQ(seen.ProtectedWriteRoots, c.WantProtected);
    // A killed command's record is kept in the state, which no command writes.
    EXPECT_EQ(seen.GitRecordDir, state + "/sandbox-records");
  }
}

// The program's secret files are hidden from every command, as from the
// file tools; its other files in the home are not.
TEST_F(BashTest, SpecificationForbidsReadingTheProgramsSecretFiles) {
  testing::TempDir dir;
  const std::string home = *base::EvalSymlinks(dir.Path().string());
  dir.WriteFile(".env", "KEY=secret\n");
  dir.WriteFile("mcp-security.json", "{}");
  dir.WriteFile("mcp/server/oauth.json", "{}");
  dir.WriteFile("plugin-packages.json", "{}");
  BashSetup setup = ShSetup();
  setup.Sandbox.WriteRoots = {"/ws"};
  setup.Sandbox.ForbidReadRoots = {"/configured"};
  setup.Guard = SessionDataGuard::New({.HomeDir = home}, {});
  sandbox::Spec seen;
  setup.Launcher = [&seen](const shells::Shell& shell, std::string_view command,
                           const sandbox::Spec& spec) {
    seen = spec;
    return sandbox::ConfinedCommand{shell.Argv(command), false};
  };
  Bash bash(setup);
  ASSERT_TRUE(bash.ExecuteDetailed(base::Background(), Args("true")));
  EXPECT_EQ(seen.ForbidReadRoots,
            (std::vector<std::string>{"/configured", home + "/.env", home + "/mcp-security.json",
                                      home + "/mcp/server/oauth.json"}));
}

TEST_F(BashTest, CommandsTouchingSessionDataCarryTheWarning) {
  testing::TempDir dir;
  const std::string state = dir.Join("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  BashSetup setup = ShSetup();
  setup.Guard = NewSessionDataGuard(state, {});
  Bash bash(setup);
  struct Case {
    std::string Command;
    std::string WantStart;
    bool Warned;
  };
  const Case cases[] = {
      {"echo hi", "hi\n", false},
      {"echo hi; : " + state + "/sessions/a.jsonl", "hi\n\n\nWARNING: ", true},
      {": " + state + "/sessions/a.jsonl", "WARNING: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    base::Result<DetailedResult> out = bash.ExecuteDetailed(base::Background(), Args(c.Command));
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_TRUE(out->Output.starts_with(c.WantStart)) << out->Output;
    EXPECT_EQ(out->Output.find("WARNING") != std::string::npos, c.Warned);
  }
}

// A client terminal with a fixed answer that records what it was asked.
class FakeTerminal : public TerminalRunner {
 public:
  base::Result<TerminalRun> RunCommand(const base::Context&, const std::string& command,
                                       const std::string&, base::Duration,
                                       const std::map<std::string, std::string>&) override {
    Commands.push_back(command);
    return Answer;
  }
  base::Result<TerminalRun> Answer = TerminalRun{};
  std::vector<std::string> Commands;
};

TEST_F(BashTest, ClientTerminalRunsTheCommandWhenItMay) {
  struct Case {
    std::string Name;
    base::Result<TerminalRun> Answer;
    bool Background;
    std::string WantText;
    std::string WantState;
    std::string WantPhase;
    std::optional<int64_t> WantExit;
    size_t WantAsked;
    bool Enforce = false;    // the sandbox enforces confinement
    bool FilterEnv = false;  // the environment filter is on
  };
  const Case cases[] = {
      {"handled", TerminalRun{"from the client\n", true}, false, "from the client\n", "completed",
       "", 0, 1},
      // The client's terminal is neither confined nor filtered: the command
      // runs here instead.
      {"never under an enforced sandbox", TerminalRun{"from the client\n", true}, false, "local\n",
       "completed", "", 0, 0, /*Enforce=*/true},
      {"never with the environment filter on", TerminalRun{"from the client\n", true}, false,
       "local\n", "completed", "", 0, 0, /*Enforce=*/false, /*FilterEnv=*/true},
      // Not handled: the command runs here and the terminal's text is dropped.
      {"not handled", TerminalRun{"ignored", false}, false, "local\n", "completed", "", 0, 1},
      {"exit code", base::Fail(base::Make<TerminalExitError>(4)), false, "", "failed", "execution",
       4, 1},
      {"timed out", base::Fail(base::Make<TerminalTimeoutError>(base::Duration(1s))), false, "",
       "timed_out", "timeout", std::nullopt, 1},
      {"cancelled", base::Fail(base::kErrCanceled), false, "", "cancelled", "cancellation",
       std::nullopt, 1},
      {"never for background runs", TerminalRun{"x", true}, true, "", "background_started", "",
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto terminal = std::make_shared<FakeTerminal>();
    terminal->Answer = c.Answer;
    BashSetup setup = ShSetup();
    setup.Terminal = terminal;
    if (c.Enforce) {
      setup.Sandbox.Mode = "enforce";
      // Stands in for a confinement that works: the command runs as given.
      setup.Launcher = [](const shells::Shell& shell, std::string_view command,
                          const sandbox::Spec&) {
        return sandbox::ConfinedCommand{shell.Argv(command), true};
      };
    }
    const bool filtered = secrets::FilterSubprocessEnv();
    secrets::SetFilterSubprocessEnv(c.FilterEnv);
    struct RestoreFilter {
      bool Was;
      ~RestoreFilter() { secrets::SetFilterSubprocessEnv(Was); }
    } restore{filtered};
    Bash bash(setup);
    std::shared_ptr<jobs::Manager> manager = jobs::Manager::New(nullptr);
    base::Context ctx = jobs::WithSession(jobs::WithManager(base::Background(), manager), "s1");
    nlohmann::ordered_json args = {{"command", "echo local"}, {"run_in_background", c.Background}};
    base::Result<DetailedResult> out = bash.ExecuteDetailed(ctx, base::EncodeJson(args).value());
    std::optional<ShellExecution> record = out ? out->Execution : ExecutionOf(out.error());
    ASSERT_TRUE(record);
    if (!c.Background) EXPECT_EQ(out ? out->Output : tool::OutputOf(out.error()), c.WantText);
    EXPECT_EQ(record->State, c.WantState);
    EXPECT_EQ(record->FailurePhase, c.WantPhase);
    EXPECT_EQ(record->ExitCode, c.WantExit);
    EXPECT_EQ(terminal->Commands.size(), c.WantAsked);
  }
}

TEST(BashStepsTest, EnvironmentOverridesReplaceEveryCase) {
  std::vector<std::string> env = {"A=1", "Tmp=/old", "NOEQUALS", "TMP=/older", "temp=/x", "B=2"};
  EXPECT_EQ(detail::ApplyEnvOverrides(env, {"TMPDIR=/s", "TMP=/s", "TEMP=/s"}),
            (std::vector<std::string>{"A=1", "TMP=/s", "NOEQUALS", "TEMP=/s", "B=2", "TMPDIR=/s"}));
  EXPECT_EQ(detail::ApplyEnvOverrides({"A=1"}, {"=x", "novalue"}),
            (std::vector<std::string>{"A=1"}));
}

TEST(BashStepsTest, CommandPreview) {
  struct Case {
    std::string Command;
    std::string Want;
  };
  const Case cases[] = {
      {"  make\ntest\r1 \n", "make test\r1"},
      {std::string(48, 'x'), std::string(48, 'x')},
      {std::string(49, 'x'), std::string(48, 'x') + "…"},
      {std::string(47, 'x') + "ééé", std::string(47, 'x') + "é…"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::CommandPreview(c.Command), c.Want) << c.Command;
}

TEST(BashStepsTest, ChainingOutsideQuotes) {
  struct Case {
    std::string Command;
    bool Want;
  };
  const Case cases[] = {
      {"a && b", true},         {"a || b", true},       {"echo '&&'", false},
      {"echo \"a||b\"", false}, {"echo 'x'&& b", true}, {"echo 'open && b", false},
      {"a & b | c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::HasUnquotedChaining(c.Command), c.Want) << c.Command;
}

TEST(BashStepsTest, ExplicitKeepalive) {
  struct Case {
    std::string Command;
    bool Want;
  };
  const Case cases[] = {
      {"nohup server &", true},
      {"server & disown", true},
      {"setsid server &", true},
      {"FOO=1 env BAR=2 /usr/bin/nohup server &", true},
      {"command nohup server &", true},
      {"nohup server", false},
      {"server &", false},
      {"$RUNNER nohup server &", false},
      {"echo 'unterminated", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::HasExplicitBackgroundKeepalive(c.Command), c.Want) << c.Command;
  }
}

TEST(BashStepsTest, SandboxWriteDenials) {
  EXPECT_TRUE(detail::LooksLikeSandboxWriteDenial("touch: x: Read-only file system", ""));
  EXPECT_TRUE(detail::LooksLikeSandboxWriteDenial("", "EROFS"));
  EXPECT_FALSE(detail::LooksLikeSandboxWriteDenial("all good", "exit status 1"));
}

}  // namespace
}  // namespace quillmar::tool::builtin
