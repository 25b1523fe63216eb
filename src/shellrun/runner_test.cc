#include "shellrun/runner.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time_format.h"
#include "proc/tree.h"
#include "shellrun/descriptor.h"

namespace quillmar::shellrun {
namespace {

using namespace std::chrono_literals;

ForegroundRequest Sh(std::string script) {
  ForegroundRequest request;
  request.argv = {"sh", "-c", std::move(script)};
  return request;
}

TEST(RunForegroundTest, OutcomesAreClassified) {
  ForegroundResult clean = RunForeground(base::Background(), Sh("echo out; echo err >&2"));
  EXPECT_EQ(clean.state, "completed");
  EXPECT_EQ(clean.failure_phase, "");
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_EQ(clean.output, "out\nerr\n");
  EXPECT_EQ(clean.output_tail, "");
  EXPECT_TRUE(clean.started);
  EXPECT_FALSE(clean.err);

  ForegroundResult failed = RunForeground(base::Background(), Sh("echo bad; exit 3"));
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.failure_phase, "execution");
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.err.Message(), "command exited: exit status 3");
  EXPECT_EQ(failed.output_tail, "bad\n");

  ForegroundRequest missing;
  missing.argv = {"quillmar-no-such-program"};
  ForegroundResult launch = RunForeground(base::Background(), missing);
  EXPECT_EQ(launch.state, "failed");
  EXPECT_EQ(launch.failure_phase, "launch");
  EXPECT_FALSE(launch.exit_code.has_value());
  EXPECT_FALSE(launch.started);

  ForegroundResult empty = RunForeground(base::Background(), ForegroundRequest{});
  EXPECT_EQ(empty.state, "failed");
  EXPECT_EQ(empty.failure_phase, "launch");
  EXPECT_EQ(empty.err.Message(), "empty argv");
  EXPECT_EQ(empty.cmd, nullptr);
}

TEST(RunForegroundTest, TimeoutKillsTheTreeAndSaysSo) {
  for (bool tracked : {false, true}) {
    ForegroundRequest request = Sh("echo started; sleep 30 & sleep 30");
    request.timeout = 1500ms;
    request.tracked = tracked;
    // A long wait delay keeps the cancel grace out of reach on a busy machine.
    request.wait_delay = 20s;
    auto begin = std::chrono::steady_clock::now();
    ForegroundResult result = RunForeground(base::Background(), request);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s) << tracked;
    EXPECT_EQ(result.state, "timed_out") << tracked;
    EXPECT_EQ(result.failure_phase, "timeout") << tracked;
    EXPECT_EQ(result.err.Message(), "command timed out (> 1.5s)") << tracked;
    EXPECT_EQ(result.exit_code, -1) << "killed by a signal; tracked=" << tracked;
    EXPECT_EQ(result.output, "started\n") << tracked;
  }
  EXPECT_EQ(base::FormatDuration(120s), "2m0s");
}

TEST(RunForegroundTest, CancellationReportsTheContextCause) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel(base::New("turn interrupted"));
  });
  ForegroundRequest request = Sh("sleep 30");
  request.tracked = true;
  ForegroundResult result = RunForeground(ctx, request);
  canceller.join();
  EXPECT_EQ(result.state, "cancelled");
  EXPECT_EQ(result.failure_phase, "cancellation");
  EXPECT_EQ(result.err.Message(), "turn interrupted");
}

TEST(RunForegroundTest, BackgroundProcessesHoldingThePipe) {
  for (bool preserve : {true, false}) {
    ForegroundRequest request = Sh("sleep 30 & echo hi");
    request.wait_delay = 200ms;
    request.preserve_background_processes = preserve;
    ForegroundResult result = RunForeground(base::Background(), request);
    if (preserve) {
      EXPECT_EQ(result.state, "completed");
      EXPECT_FALSE(result.err);
    } else {
      EXPECT_EQ(result.state, "failed");
      EXPECT_EQ(result.failure_phase, "execution");
      EXPECT_EQ(result.err, proc::ErrWaitDelay);
    }
    EXPECT_EQ(result.output, "hi\n");
    ASSERT_TRUE(result.cmd);
    proc::KillTree(*result.cmd);  // the left-behind sleep
  }
}

TEST(RunForegroundTest, ProgressSeesLiveOutputAndRunnerIsUsed) {
  std::string live;
  ForegroundRequest request = Sh("printf abc");
  request.progress = [&live](std::string_view text) { live.append(text); };
  proc::RunOptions seen;
  request.source = "";
  request.runner = [&seen](const base::Context& ctx, const std::shared_ptr<proc::Command>& cmd,
                           proc::RunOptions options) {
    seen = options;
    return proc::RunCommand(ctx, cmd, options);
  };
  request.wait_delay = 2s;
  ForegroundResult result = RunForeground(base::Background(), request);
  EXPECT_EQ(result.state, "completed");
  EXPECT_EQ(live, "abc");
  EXPECT_EQ(seen.source, "shellrun");
  EXPECT_EQ(seen.cancel_wait_grace, 3s);
}

TEST(ExitCodeFromErrTest, ZeroCodeOrNone) {
  EXPECT_EQ(detail::exitCodeFromErr(base::Error()), 0);
  EXPECT_EQ(detail::exitCodeFromErr(base::Make<proc::ExitError>(proc::ProcessState{7, 0})), 7);
  EXPECT_EQ(detail::exitCodeFromErr(base::Make<proc::ExitError>(proc::ProcessState{-1, 9})), -1);
  EXPECT_FALSE(detail::exitCodeFromErr(base::New("other")).has_value());
}

TEST(DescriptorTest, ClassifiesShells) {
  using shells::Shell;
  using shells::ShellKind;
  struct Case {
    Shell shell;
    std::string name;
    std::string version;
    bool chaining;
  } cases[] = {
      {{ShellKind::kPowerShell, "D:\\Tools\\PWSH.EXE"}, "pwsh", "7+", true},
      {{ShellKind::kPowerShell, "C:\\Windows\\powershell.exe"}, "powershell", "5.1", false},
      {{ShellKind::kBash, "C:\\Program Files\\Git\\bin\\bash.exe"}, "git-bash", "", true},
      {{ShellKind::kBash, "/usr/bin/bash"}, "bash", "", true},
      {{ShellKind::kZsh, "/bin/zsh"}, "zsh", "", true},
      {{ShellKind::kSh, "/bin/sh"}, "sh", "", true},
  };
  for (const Case& c : cases) {
    ShellExecution got = DescriptorFromShell(c.shell);
    EXPECT_EQ(got.kind, "shell");
    EXPECT_EQ(got.shell, c.name) << c.shell.path;
    EXPECT_EQ(got.shell_version, c.version) << c.shell.path;
    EXPECT_EQ(got.supports_and_and, c.chaining) << c.shell.path;
    EXPECT_EQ(got.platform, "linux");
  }
  nlohmann::ordered_json json = DescriptorFromShell({ShellKind::kBash, "/bin/bash"});
  EXPECT_EQ(json.dump(), R"({"kind":"shell","shell":"bash","platform":"linux","supportsAndAnd":true})");
}

TEST(DisplayNameTest, MapsKnownNames) {
  struct Case {
    const char* name;
    const char* display;
  } cases[] = {{"", "bash"}, {"bash", "bash"}, {"pwsh", "PowerShell 7+"},
               {"git-bash", "Git Bash"}, {"powershell", "Windows PowerShell"}, {"zsh", "zsh"}};
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.name), c.display) << c.name;
}

}  // namespace
}  // namespace quillmar::shellrun
