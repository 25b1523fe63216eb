#include "proc/run.h"

#include <optional>

#include "base/log.h"
#include "base/ticker.h"
#include "base/timer.h"
#include "secrets/redact.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

int64_t Millis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The command text may hold credentials; logs get it redacted.
std::string LoggedPreview(const std::string& preview) { return secrets::RedactCredentials(preview); }

void RetryKillUntilWait(std::shared_ptr<TrackedCommand> tracked,
                        base::Channel<base::Result<void>> queue,
                        std::shared_ptr<base::ThreadSet> waiter, base::Duration interval,
                        base::Duration window, const base::Clock& clock) {
  bool wait_returned = false;
  bool window_ended = false;
  {
    base::Timer timer(clock, window);
    base::Ticker ticker(clock, interval);
    while (!wait_returned && !window_ended) {
      std::optional<base::WallTime> fired;
      std::optional<base::WallTime> tick;
      std::optional<base::Result<void>> waited;
      size_t which = base::Select({base::OnRecv(timer.C(), fired), base::OnRecv(ticker.C(), tick),
                                   base::OnRecv(queue, waited)});
      if (which == 0) {
        window_ended = true;
      } else if (which == 1) {
        tracked->CountRetryKill();
        tracked->Kill();
      } else {
        wait_returned = true;
      }
    }
    ticker.Stop();
    timer.Stop();
  }
  RunDiagnostics diag = tracked->Diagnostics();
  if (window_ended && diag.CancelWaitGraceExpired) {
    base::LogWarn("proc: command cleanup retry window ended",
                  {{"source", diag.Source},
                   {"shell_kind", diag.ShellKind},
                   {"shell_path", diag.ShellPath},
                   {"command_preview", LoggedPreview(diag.CommandPreview)},
                   {"root_pid", diag.RootPid},
                   {"kill_calls", diag.KillCalls},
                   {"retry_kill_calls", diag.RetryKillCalls}});
  }
  tracked->StopTracking();
  if (wait_returned) {
    waiter->JoinAll();
  } else {
    // The wait is stuck on a process the kernel does not let go of; its
    // thread owns what it uses and ends with it.
    waiter->Abandon();
  }
}

}  // namespace

CanceledWaitError::CanceledWaitError(base::Error cause, base::Error wait_err)
    : cause_(std::move(cause)), wait_err_(std::move(wait_err)) {
  if (cause_) members_.push_back(cause_);
  if (wait_err_) members_.push_back(wait_err_);
}

std::string CanceledWaitError::Message() const {
  if (cause_) return cause_.Message();
  if (wait_err_) return wait_err_.Message();
  return "command wait canceled";
}

TrackedCommand::TrackedCommand(std::shared_ptr<proc::Command> cmd) : cmd_(std::move(cmd)) {}

// The retry task holds this object; when it drops the last reference the
// destructor runs on that task's own thread, which retry_ then lets end by itself.
TrackedCommand::~TrackedCommand() { retry_.JoinAll(); }

void TrackedCommand::Kill() {
  bool was_killed = false;
  std::shared_ptr<Job> job;
  std::shared_ptr<TreeTracker> tree;
  {
    base::MutexLock lock(mutex_);
    was_killed = killed_;
    killed_ = true;
    ++diag_.KillCalls;
    job = std::move(job_);
    job_.reset();
    tree = tree_;
  }
  KillTracked(*cmd_, was_killed ? nullptr : job);
  if (tree) {
    int n = tree->Kill();
    tree->Stop();
    base::MutexLock lock(mutex_);
    diag_.TreeKillAttempts += n;
  }
}

void TrackedCommand::StopTracking() {
  std::shared_ptr<TreeTracker> tree;
  {
    base::MutexLock lock(mutex_);
    tree = std::move(tree_);
    tree_.reset();
  }
  if (tree) tree->Stop();
}

RunDiagnostics TrackedCommand::Diagnostics() const {
  base::MutexLock lock(mutex_);
  return diag_;
}

void TrackedCommand::SetStarted(std::shared_ptr<Job> job) {
  bool kill_now = false;
  {
    base::MutexLock lock(mutex_);
    if (!killed_) {
      job_ = job;
    } else {
      kill_now = job != nullptr;
    }
    diag_.RootPid = cmd_ ? cmd_->Pid() : 0;
    diag_.Tracked = true;
    diag_.JobObjectCreated = job != nullptr;
  }
  if (kill_now) KillTracked(*cmd_, job);
}

void TrackedCommand::SetTree(std::shared_ptr<TreeTracker> tree) {
  if (!tree) return;
  {
    base::MutexLock lock(mutex_);
    if (!killed_) {
      tree_ = tree;
      diag_.TreeTrackerStarted = true;
      return;
    }
  }
  tree->Kill();
  tree->Stop();
}

void TrackedCommand::MarkGraceExpired(base::Duration window) {
  base::MutexLock lock(mutex_);
  diag_.CancelWaitGraceExpired = true;
  diag_.CancelRetryWindowMillis = Millis(window);
}

void TrackedCommand::CountRetryKill() {
  base::MutexLock lock(mutex_);
  ++diag_.RetryKillCalls;
}

void TrackedCommand::SeedDiagnostics(const RunDiagnostics& diag) {
  base::MutexLock lock(mutex_);
  diag_ = diag;
}

base::Result<void> TrackedCommand::StartRetryTask(std::move_only_function<void()> task) {
  return retry_.Start(std::move(task));
}

namespace detail {

RunOptions NormalizeRunOptions(RunOptions options) {
  if (options.CancelWaitGrace <= base::Duration::zero()) options.CancelWaitGrace = 1s;
  if (options.CancelRetryInterval <= base::Duration::zero()) {
    options.CancelRetryInterval = 500ms;
  }
  if (options.CancelRetryWindow <= base::Duration::zero()) options.CancelRetryWindow = 5s;
  return options;
}

base::Result<void> WaitForTrackedCommand(const base::Context& ctx,
                                         const std::shared_ptr<TrackedCommand>& tracked,
                                         std::function<base::Result<void>()> wait,
                                         base::Duration grace, base::Duration interval,
                                         base::Duration window, const base::Clock& clock) {
  base::Channel<base::Result<void>> queue(1);
  auto waiter = std::make_shared<base::ThreadSet>();
  base::Result<void> started =
      waiter->Start([queue, wait = std::move(wait)] { queue.Send(wait()); });
  if (!started) return base::Fail(base::Wrap(started.error(), "wait"));

  // The queue is never closed, so a receive always brings the wait's result.
  std::optional<base::Result<void>> waited;
  if (base::Select({base::OnRecv(queue, waited), base::OnDone(ctx)}) == 0) {
    waiter->JoinAll();
    tracked->StopTracking();
    // A command started with the context is killed by its end too, and its
    // wait may fail before the end is seen here: that failure is the
    // cancellation's, reported as one.
    if (!*waited && ctx.Err()) {
      return base::Fail(base::Make<CanceledWaitError>(ctx.Cause(), waited->error()));
    }
    return *std::move(waited);
  }

  tracked->Kill();
  std::optional<base::WallTime> grace_ended;
  {
    base::Timer timer(clock, grace);
    if (base::Select({base::OnRecv(queue, waited), base::OnRecv(timer.C(), grace_ended)}) == 0) {
      timer.Stop();
      waiter->JoinAll();
      tracked->StopTracking();
      const bool failed = waited && !*waited;
      return base::Fail(
          base::Make<CanceledWaitError>(ctx.Cause(), failed ? waited->error() : base::Error()));
    }
  }

  tracked->MarkGraceExpired(window);
  RunDiagnostics diag = tracked->Diagnostics();
  base::LogWarn("proc: command wait still blocked after cancellation",
                {{"source", diag.Source},
                 {"shell_kind", diag.ShellKind},
                 {"shell_path", diag.ShellPath},
                 {"command_preview", LoggedPreview(diag.CommandPreview)},
                 {"root_pid", diag.RootPid},
                 {"tracked", diag.Tracked},
                 {"job_object_created", diag.JobObjectCreated},
                 {"tree_tracker_started", diag.TreeTrackerStarted},
                 {"retry_window_ms", diag.CancelRetryWindowMillis}});
  base::Result<void> retrying =
      tracked->StartRetryTask([tracked, queue, waiter, interval, window, &clock] {
        RetryKillUntilWait(tracked, queue, waiter, interval, window, clock);
      });
  if (!retrying) {
    // Nobody is left to wait for the stuck wait; it ends by itself.
    waiter->Abandon();
    base::LogWarn("proc: start command cleanup retry", {base::ErrAttr(retrying.error())});
  }
  return base::Fail(ctx.Cause());
}

}  // namespace detail

RunResult RunCommand(const base::Context& ctx, const std::shared_ptr<proc::Command>& cmd,
                     RunOptions options) {
  options = detail::NormalizeRunOptions(options);
  if (!options.Tracked) {
    SetCancelKillsTree(cmd);
    base::Result<void> ran = cmd->Run();
    return {nullptr, ran ? base::Error() : ran.error()};
  }
  auto tracked = std::make_shared<TrackedCommand>(cmd);
  {
    // Diagnostics are filled before the start, so every later copy has them.
    RunDiagnostics seed;
    seed.Source = options.Source;
    seed.ShellKind = options.ShellKind;
    seed.ShellPath = options.ShellPath;
    seed.CommandPreview = options.CommandPreview;
    tracked->SeedDiagnostics(seed);
  }
  HideWindow(*cmd);
  std::weak_ptr<TrackedCommand> weak = tracked;
  cmd->SetCancel([weak]() -> base::Result<void> {
    if (std::shared_ptr<TrackedCommand> self = weak.lock()) self->Kill();
    return base::Fail(base::kErrCanceled);
  });
  base::Result<std::shared_ptr<Job>> job = StartTracked(cmd);
  if (!job) return {tracked, job.error()};
  tracked->SetStarted(*job);
  tracked->SetTree(TrackTree(cmd));
  base::Result<void> waited = detail::WaitForTrackedCommand(
      ctx, tracked, [cmd] { return cmd->Wait(); }, options.CancelWaitGrace,
      options.CancelRetryInterval, options.CancelRetryWindow, base::SystemClock());
  return {tracked, waited ? base::Error() : waited.error()};
}

}  // namespace quillmar::proc
