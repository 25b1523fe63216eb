#include "shellrun/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/time_format.h"
#include "proc/tree.h"
#include "shellrun/descriptor.h"
#include "testing/eventually.h"

namespace quillmar::shellrun {
namespace {

using namespace std::chrono_literals;

ForegroundRequest Sh(std::string script) {
  ForegroundRequest request;
  request.Argv = {"sh", "-c", std::move(script)};
  return request;
}

TEST(RunForegroundTest, OutcomesAreClassified) {
  ForegroundResult clean = RunForeground(base::Background(), Sh("echo out; echo err >&2"));
  EXPECT_EQ(clean.State, "completed");
  EXPECT_EQ(clean.FailurePhase, "");
  EXPECT_EQ(clean.ExitCode, 0);
  EXPECT_EQ(clean.Output, "out\nerr\n");
  EXPECT_EQ(clean.OutputTail, "");
  EXPECT_TRUE(clean.Started);
  EXPECT_FALSE(clean.Err);

  ForegroundResult failed = RunForeground(base::Background(), Sh("echo bad; exit 3"));
  EXPECT_EQ(failed.State, "failed");
  EXPECT_EQ(failed.FailurePhase, "execution");
  EXPECT_EQ(failed.ExitCode, 3);
  EXPECT_EQ(failed.Err.Message(), "command exited: exit status 3");
  EXPECT_EQ(failed.OutputTail, "bad\n");

  ForegroundRequest missing;
  missing.Argv = {"quillmar-no-such-program"};
  ForegroundResult launch = RunForeground(base::Background(), missing);
  EXPECT_EQ(launch.State, "failed");
  EXPECT_EQ(launch.FailurePhase, "launch");
  EXPECT_FALSE(launch.ExitCode.has_value());
  EXPECT_FALSE(launch.Started);

  ForegroundResult empty = RunForeground(base::Background(), ForegroundRequest{});
  EXPECT_EQ(empty.State, "failed");
  EXPECT_EQ(empty.FailurePhase, "launch");
  EXPECT_EQ(empty.Err.Message(), "empty argv");
  EXPECT_EQ(empty.Cmd, nullptr);
}

TEST(RunForegroundTest, TimeoutKillsTheTreeAndSaysSo) {
  for (bool tracked : {false, true}) {
    ForegroundRequest request = Sh("echo started; sleep 30 & sleep 30");
    request.Timeout = 1500ms;
    request.Tracked = tracked;
    // A long wait delay keeps the cancel grace out of reach on a busy machine.
    request.WaitDelay = 20s;
    auto begin = std::chrono::steady_clock::now();
    ForegroundResult result = RunForeground(base::Background(), request);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s) << tracked;
    EXPECT_EQ(result.State, "timed_out") << tracked;
    EXPECT_EQ(result.FailurePhase, "timeout") << tracked;
    EXPECT_EQ(result.Err.Message(), "command timed out (> 1.5s)") << tracked;
    EXPECT_EQ(result.ExitCode, -1) << "killed by a signal; tracked=" << tracked;
    EXPECT_EQ(result.Output, "started\n") << tracked;
  }
  EXPECT_EQ(base::FormatDuration(120s), "2m0s");
}

TEST(RunForegroundTest, CancellationReportsTheContextCause) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  ForegroundRequest request = Sh("echo started; sleep 30");
  request.Tracked = true;
  // The cancel comes once the command runs (its first output), not after a
  // guessed delay that a busy machine could outlast before the launch.
  std::atomic<bool> started{false};
  request.Progress = [&started](std::string_view) { started = true; };
  bool saw_start = false;
  std::thread canceller([&started, &saw_start, cancel = cancel] {
    saw_start = testing::Eventually([&started] { return started.load(); });
    cancel(base::New("turn interrupted"));
  });
  ForegroundResult result = RunForeground(ctx, request);
  canceller.join();
  EXPECT_TRUE(saw_start);
  EXPECT_EQ(result.State, "cancelled");
  EXPECT_EQ(result.FailurePhase, "cancellation");
  EXPECT_EQ(result.Err.Message(), "turn interrupted");
}

TEST(RunForegroundTest, BackgroundProcessesHoldingThePipe) {
  for (bool preserve : {true, false}) {
    ForegroundRequest request = Sh("sleep 30 & echo hi");
    request.WaitDelay = 200ms;
    request.PreserveBackgroundProcesses = preserve;
    ForegroundResult result = RunForeground(base::Background(), request);
    if (preserve) {
      EXPECT_EQ(result.State, "completed");
      EXPECT_FALSE(result.Err);
    } else {
      EXPECT_EQ(result.State, "failed");
      EXPECT_EQ(result.FailurePhase, "execution");
      EXPECT_EQ(result.Err, proc::kErrWaitDelay);
    }
    EXPECT_EQ(result.Output, "hi\n");
    ASSERT_TRUE(result.Cmd);
    proc::KillTree(*result.Cmd);  // the left-behind sleep
  }
}

TEST(RunForegroundTest, ProgressSeesLiveOutputAndRunnerIsUsed) {
  std::string live;
  ForegroundRequest request = Sh("printf abc");
  request.Progress = [&live](std::string_view text) { live.append(text); };
  proc::RunOptions seen;
  request.Source = "";
  request.Runner = [&seen](const base::Context& ctx, const std::shared_ptr<proc::Command>& cmd,
                           proc::RunOptions options) {
    seen = options;
    return proc::RunCommand(ctx, cmd, options);
  };
  request.WaitDelay = 2s;
  ForegroundResult result = RunForeground(base::Background(), request);
  EXPECT_EQ(result.State, "completed");
  EXPECT_EQ(live, "abc");
  EXPECT_EQ(seen.Source, "shellrun");
  EXPECT_EQ(seen.CancelWaitGrace, 3s);
}

TEST(ExitCodeFromErrTest, ZeroCodeOrNone) {
  EXPECT_EQ(detail::ExitCodeFromErr(base::Error()), 0);
  EXPECT_EQ(detail::ExitCodeFromErr(base::Make<proc::ExitError>(proc::ProcessState{7, 0})), 7);
  EXPECT_EQ(detail::ExitCodeFromErr(base::Make<proc::ExitError>(proc::ProcessState{-1, 9})), -1);
  EXPECT_FALSE(detail::ExitCodeFromErr(base::New("other")).has_value());
}

TEST(DescriptorTest, ClassifiesShells) {
  using shells::Shell;
  using shells::ShellKind;
  struct Case {
    shells::Shell Shell;
    std::string Name;
    std::string Version;
    bool Chaining;
  } cases[] = {
      {{ShellKind::kPowerShell, "D:\\Tools\\PWSH.EXE"}, "pwsh", "7+", true},
      {{ShellKind::kPowerShell, "C:\\Windows\\powershell.exe"}, "powershell", "5.1", false},
      {{ShellKind::kBash, "C:\\Program Files\\Git\\bin\\bash.exe"}, "git-bash", "", true},
      {{ShellKind::kBash, "/usr/bin/bash"}, "bash", "", true},
      {{ShellKind::kZsh, "/bin/zsh"}, "zsh", "", true},
      {{ShellKind::kSh, "/bin/sh"}, "sh", "", true},
  };
  for (const Case& c : cases) {
    transcript::ToolExecution got = DescriptorFromShell(c.Shell);
    EXPECT_EQ(got.Kind, "shell");
    EXPECT_EQ(got.Shell, c.Name) << c.Shell.Path;
    EXPECT_EQ(got.ShellVersion, c.Version) << c.Shell.Path;
    EXPECT_EQ(got.SupportsAndAnd, c.Chaining) << c.Shell.Path;
    EXPECT_EQ(got.Platform, "linux");
  }
  base::Result<std::string> json =
      transcript::EncodeShellExecution(DescriptorFromShell({ShellKind::kBash, "/bin/bash"}));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"kind":"shell","shell":"bash","platform":"linux","supportsAndAnd":true})");
}

TEST(DisplayNameTest, MapsKnownNames) {
  struct Case {
    const char* Name;
    const char* Display;
  } cases[] = {{"", "bash"}, {"bash", "bash"}, {"pwsh", "PowerShell 7+"},
               {"git-bash", "Git Bash"}, {"powershell", "Windows PowerShell"}, {"zsh", "zsh"}};
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.Name), c.Display) << c.Name;
}

}  // namespace
}  // namespace quillmar::shellrun
