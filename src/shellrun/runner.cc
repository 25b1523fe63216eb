#include "shellrun/runner.h"

#include "base/time_format.h"
#include "shellrun/output.h"

namespace quillmar::shellrun {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultWaitDelay = 5s;

ForegroundResult LaunchFailure(base::Error err) {
  ForegroundResult result;
  result.State = "failed";
  result.FailurePhase = "launch";
  result.Err = std::move(err);
  return result;
}

}  // namespace

namespace detail {

const base::Error kErrForegroundTimeout = base::New("shell foreground timeout");

std::optional<int> ExitCodeFromErr(const base::Error& err) {
  if (!err) return 0;
  if (const proc::ExitError* exit = base::As<proc::ExitError>(err)) return exit->ExitCode();
  return std::nullopt;
}

}  // namespace detail

ForegroundResult RunForeground(const base::Context& ctx, ForegroundRequest request) {
  if (request.Argv.empty()) return LaunchFailure(base::New("empty argv"));

  auto [run_ctx, cancel_run] = base::WithCancelCause(ctx);
  std::unique_ptr<base::ClockTimer> timeout_timer;
  if (request.Timeout > base::Duration::zero()) {
    timeout_timer = base::SystemClock().AfterFunc(
        request.Timeout, [cancel = cancel_run] { cancel(detail::kErrForegroundTimeout); });
  }

  const base::Duration wait_delay =
      request.WaitDelay > base::Duration::zero() ? request.WaitDelay : kDefaultWaitDelay;
  std::vector<std::string> args(request.Argv.begin() + 1, request.Argv.end());
  std::shared_ptr<proc::Command> cmd =
      proc::CommandContext(run_ctx, request.Argv.front(), std::move(args));
  cmd->SetDir(request.Dir);
  if (request.Env) cmd->SetEnv(*request.Env);
  cmd->SetWaitDelay(wait_delay);
  if (request.HoldTree) cmd->SetHoldTree(*request.HoldTree);

  // One writer for both streams: the child gets a single pipe, so the two
  // arrive interleaved as written.
  auto collector = std::make_shared<detail::OutputCollector>(request.Progress);
  cmd->SetStdout(collector);
  cmd->SetStderr(collector);

  proc::RunOptions options;
  options.Tracked = request.Tracked;
  options.CancelWaitGrace = wait_delay + 1s;
  options.Source = request.Source.empty() ? "shellrun" : request.Source;
  options.ShellKind = request.ShellKind;
  options.ShellPath = request.ShellPath;
  options.CommandPreview = request.CommandPreview;
  Runner runner = request.Runner ? request.Runner : Runner(proc::RunCommand);
  proc::RunResult run = runner(run_ctx, cmd, options);
  base::Error err = run.Err;

  ForegroundResult result;
  result.Output = collector->Output();
  result.OutputTail = collector->Tail();
  result.Started = cmd->Started() || base::As<proc::ExitError>(err) != nullptr;
  result.Tracked = run.Tracked;
  result.Cmd = cmd;

  if (request.PreserveBackgroundProcesses && !run_ctx.Done() && err == proc::kErrWaitDelay) {
    err = base::Error();
  }

  const base::Error cause = run_ctx.Cause();
  if (run_ctx.Done() && base::Is(cause, detail::kErrForegroundTimeout)) {
    result.State = "timed_out";
    result.FailurePhase = "timeout";
    result.ExitCode = detail::ExitCodeFromErr(err);
    result.Err = base::Errorf("command timed out (> {})", base::FormatDuration(request.Timeout));
  } else if (err && (base::Is(err, base::kErrCanceled) || run_ctx.Done() ||
                     base::As<proc::CanceledWaitError>(err) != nullptr)) {
    result.State = "cancelled";
    result.FailurePhase = "cancellation";
    result.ExitCode = detail::ExitCodeFromErr(err);
    result.Err = cause ? cause : err;
  } else if (err && detail::ExitCodeFromErr(err)) {
    result.State = "failed";
    result.FailurePhase = "execution";
    result.ExitCode = detail::ExitCodeFromErr(err);
    result.Started = true;
    result.Err = base::Wrap(err, "command exited");
  } else if (err) {
    result.State = "failed";
    result.FailurePhase = result.Started ? "execution" : "launch";
    result.Err = err;
  } else {
    result.State = "completed";
    result.ExitCode = 0;
    result.OutputTail.clear();
  }

  if (timeout_timer) timeout_timer->Stop();
  cancel_run(base::kErrCanceled);
  return result;
}

}  // namespace quillmar::shellrun
