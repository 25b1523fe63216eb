#include "shellrun/runner.h"

#include "base/time_format.h"
#include "shellrun/output.h"

namespace quillmar::shellrun {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kDefaultWaitDelay = 5s;

ForegroundResult launchFailure(base::Error err) {
  ForegroundResult result;
  result.state = "failed";
  result.failure_phase = "launch";
  result.err = std::move(err);
  return result;
}

}  // namespace

namespace detail {

const base::Error errForegroundTimeout = base::New("shell foreground timeout");

std::optional<int> exitCodeFromErr(const base::Error& err) {
  if (!err) return 0;
  if (const proc::ExitError* exit = base::As<proc::ExitError>(err)) return exit->ExitCode();
  return std::nullopt;
}

}  // namespace detail

ForegroundResult RunForeground(const base::Context& ctx, ForegroundRequest request) {
  if (request.argv.empty()) return launchFailure(base::New("empty argv"));

  auto [runCtx, cancelRun] = base::WithCancelCause(ctx);
  std::unique_ptr<base::ClockTimer> timeoutTimer;
  if (request.timeout > base::Duration::zero()) {
    timeoutTimer = base::SystemClock().AfterFunc(
        request.timeout, [cancel = cancelRun] { cancel(detail::errForegroundTimeout); });
  }

  const base::Duration waitDelay =
      request.wait_delay > base::Duration::zero() ? request.wait_delay : kDefaultWaitDelay;
  std::vector<std::string> args(request.argv.begin() + 1, request.argv.end());
  std::shared_ptr<proc::Command> cmd =
      proc::CommandContext(runCtx, request.argv.front(), std::move(args));
  cmd->SetDir(request.dir);
  if (request.env) cmd->SetEnv(*request.env);
  cmd->SetWaitDelay(waitDelay);

  // One writer for both streams: the child gets a single pipe, so the two
  // arrive interleaved as written.
  auto collector = std::make_shared<detail::OutputCollector>(request.progress);
  cmd->SetStdout(collector);
  cmd->SetStderr(collector);

  proc::RunOptions options;
  options.tracked = request.tracked;
  options.cancel_wait_grace = waitDelay + 1s;
  options.source = request.source.empty() ? "shellrun" : request.source;
  options.shell_kind = request.shell_kind;
  options.shell_path = request.shell_path;
  options.command_preview = request.command_preview;
  Runner runner = request.runner ? request.runner : Runner(proc::RunCommand);
  proc::RunResult run = runner(runCtx, cmd, options);
  base::Error err = run.err;

  ForegroundResult result;
  result.output = collector->Output();
  result.output_tail = collector->Tail();
  result.started = cmd->Started() || base::As<proc::ExitError>(err) != nullptr;
  result.tracked = run.tracked;
  result.cmd = cmd;

  if (request.preserve_background_processes && !runCtx.Done() && err == proc::ErrWaitDelay) {
    err = base::Error();
  }

  const base::Error cause = runCtx.Cause();
  if (runCtx.Done() && base::Is(cause, detail::errForegroundTimeout)) {
    result.state = "timed_out";
    result.failure_phase = "timeout";
    result.exit_code = detail::exitCodeFromErr(err);
    result.err = base::Errorf("command timed out (> {})", base::FormatDuration(request.timeout));
  } else if (err && (base::Is(err, base::ErrCanceled) || runCtx.Done() ||
                     base::As<proc::CanceledWaitError>(err) != nullptr)) {
    result.state = "cancelled";
    result.failure_phase = "cancellation";
    result.exit_code = detail::exitCodeFromErr(err);
    result.err = cause ? cause : err;
  } else if (err && detail::exitCodeFromErr(err)) {
    result.state = "failed";
    result.failure_phase = "execution";
    result.exit_code = detail::exitCodeFromErr(err);
    result.started = true;
    result.err = base::Wrap(err, "command exited");
  } else if (err) {
    result.state = "failed";
    result.failure_phase = result.started ? "execution" : "launch";
    result.err = err;
  } else {
    result.state = "completed";
    result.exit_code = 0;
    result.output_tail.clear();
  }

  if (timeoutTimer) timeoutTimer->Stop();
  cancelRun(base::ErrCanceled);
  return result;
}

}  // namespace quillmar::shellrun
