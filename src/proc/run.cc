#include "proc/run.h"

#include <optional>

#include "base/log.h"
#include "base/ticker.h"
#include "base/timer.h"
#include "secrets/redact.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

int64_t millis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The command text may hold credentials; logs get it redacted.
std::string loggedPreview(const std::string& preview) { return secrets::RedactCredentials(preview); }

void retryKillUntilWait(std::shared_ptr<TrackedCommand> tracked,
                        base::Channel<base::Result<void>> queue, std::thread waiter,
                        base::Duration interval, base::Duration window, const base::Clock& clock) {
  bool waitReturned = false;
  bool windowEnded = false;
  {
    base::Timer timer(clock, window);
    base::Ticker ticker(clock, interval);
    while (!waitReturned && !windowEnded) {
      std::optional<base::WallTime> fired;
      std::optional<base::WallTime> tick;
      std::optional<base::Result<void>> waited;
      size_t which = base::Select({base::OnRecv(timer.C(), fired), base::OnRecv(ticker.C(), tick),
                                   base::OnRecv(queue, waited)});
      if (which == 0) {
        windowEnded = true;
      } else if (which == 1) {
        tracked->countRetryKill();
        tracked->Kill();
      } else {
        waitReturned = true;
      }
    }
    ticker.Stop();
    timer.Stop();
  }
  RunDiagnostics diag = tracked->Diagnostics();
  if (windowEnded && diag.cancel_wait_grace_expired) {
    base::LogWarn("proc: command cleanup retry window ended",
                  {{"source", diag.source},
                   {"shell_kind", diag.shell_kind},
                   {"shell_path", diag.shell_path},
                   {"command_preview", loggedPreview(diag.command_preview)},
                   {"root_pid", diag.root_pid},
                   {"kill_calls", diag.kill_calls},
                   {"retry_kill_calls", diag.retry_kill_calls}});
  }
  tracked->StopTracking();
  if (waitReturned) {
    waiter.join();
  } else {
    // The wait is stuck on a process the kernel does not let go of; its
    // thread owns what it uses and ends with it.
    waiter.detach();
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

TrackedCommand::TrackedCommand(std::shared_ptr<Command> cmd) : cmd_(std::move(cmd)) {}

TrackedCommand::~TrackedCommand() {
  std::lock_guard lock(retry_mutex_);
  if (retry_.joinable()) {
    // The retry task holds this object; when it drops the last reference
    // the destructor runs on its own thread.
    if (retry_.get_id() == std::this_thread::get_id()) {
      retry_.detach();
    } else {
      retry_.join();
    }
  }
}

void TrackedCommand::Kill() {
  bool wasKilled = false;
  std::shared_ptr<Job> job;
  std::shared_ptr<TreeTracker> tree;
  {
    std::lock_guard lock(mutex_);
    wasKilled = killed_;
    killed_ = true;
    ++diag_.kill_calls;
    job = std::move(job_);
    job_.reset();
    tree = tree_;
  }
  KillTracked(*cmd_, wasKilled ? nullptr : job);
  if (tree) {
    int n = tree->Kill();
    tree->Stop();
    std::lock_guard lock(mutex_);
    diag_.tree_kill_attempts += n;
  }
}

void TrackedCommand::StopTracking() {
  std::shared_ptr<TreeTracker> tree;
  {
    std::lock_guard lock(mutex_);
    tree = std::move(tree_);
    tree_.reset();
  }
  if (tree) tree->Stop();
}

RunDiagnostics TrackedCommand::Diagnostics() const {
  std::lock_guard lock(mutex_);
  return diag_;
}

void TrackedCommand::setStarted(std::shared_ptr<Job> job) {
  bool killNow = false;
  {
    std::lock_guard lock(mutex_);
    if (!killed_) {
      job_ = job;
    } else {
      killNow = job != nullptr;
    }
    diag_.root_pid = cmd_ ? cmd_->Pid() : 0;
    diag_.tracked = true;
    diag_.job_object_created = job != nullptr;
  }
  if (killNow) KillTracked(*cmd_, job);
}

void TrackedCommand::setTree(std::shared_ptr<TreeTracker> tree) {
  if (!tree) return;
  {
    std::lock_guard lock(mutex_);
    if (!killed_) {
      tree_ = tree;
      diag_.tree_tracker_started = true;
      return;
    }
  }
  tree->Kill();
  tree->Stop();
}

void TrackedCommand::markGraceExpired(base::Duration window) {
  std::lock_guard lock(mutex_);
  diag_.cancel_wait_grace_expired = true;
  diag_.cancel_retry_window_millis = millis(window);
}

void TrackedCommand::countRetryKill() {
  std::lock_guard lock(mutex_);
  ++diag_.retry_kill_calls;
}

void TrackedCommand::seedDiagnostics(const RunDiagnostics& diag) {
  std::lock_guard lock(mutex_);
  diag_ = diag;
}

void TrackedCommand::adoptRetryTask(std::thread task) {
  std::lock_guard lock(retry_mutex_);
  retry_ = std::move(task);
}

namespace detail {

RunOptions normalizeRunOptions(RunOptions options) {
  if (options.cancel_wait_grace <= base::Duration::zero()) options.cancel_wait_grace = 1s;
  if (options.cancel_retry_interval <= base::Duration::zero()) {
    options.cancel_retry_interval = 500ms;
  }
  if (options.cancel_retry_window <= base::Duration::zero()) options.cancel_retry_window = 5s;
  return options;
}

base::Result<void> waitForTrackedCommand(const base::Context& ctx,
                                         const std::shared_ptr<TrackedCommand>& tracked,
                                         std::function<base::Result<void>()> wait,
                                         base::Duration grace, base::Duration interval,
                                         base::Duration window, const base::Clock& clock) {
  base::Channel<base::Result<void>> queue(1);
  std::thread waiter([queue, wait = std::move(wait)] { queue.Send(wait()); });

  // The queue is never closed, so a receive always brings the wait's result.
  std::optional<base::Result<void>> waited;
  if (base::Select({base::OnRecv(queue, waited), base::OnDone(ctx)}) == 0) {
    waiter.join();
    tracked->StopTracking();
    return *std::move(waited);
  }

  tracked->Kill();
  std::optional<base::WallTime> graceEnded;
  {
    base::Timer timer(clock, grace);
    if (base::Select({base::OnRecv(queue, waited), base::OnRecv(timer.C(), graceEnded)}) == 0) {
      timer.Stop();
      waiter.join();
      tracked->StopTracking();
      const bool failed = waited && !*waited;
      return base::Fail(
          base::Make<CanceledWaitError>(ctx.Cause(), failed ? waited->error() : base::Error()));
    }
  }

  tracked->markGraceExpired(window);
  RunDiagnostics diag = tracked->Diagnostics();
  base::LogWarn("proc: command wait still blocked after cancellation",
                {{"source", diag.source},
                 {"shell_kind", diag.shell_kind},
                 {"shell_path", diag.shell_path},
                 {"command_preview", loggedPreview(diag.command_preview)},
                 {"root_pid", diag.root_pid},
                 {"tracked", diag.tracked},
                 {"job_object_created", diag.job_object_created},
                 {"tree_tracker_started", diag.tree_tracker_started},
                 {"retry_window_ms", diag.cancel_retry_window_millis}});
  tracked->adoptRetryTask(std::thread(retryKillUntilWait, tracked, queue, std::move(waiter),
                                      interval, window, std::cref(clock)));
  return base::Fail(ctx.Cause());
}

}  // namespace detail

RunResult RunCommand(const base::Context& ctx, const std::shared_ptr<Command>& cmd,
                     RunOptions options) {
  options = detail::normalizeRunOptions(options);
  if (!options.tracked) {
    SetCancelKillsTree(cmd);
    base::Result<void> ran = cmd->Run();
    return {nullptr, ran ? base::Error() : ran.error()};
  }
  auto tracked = std::make_shared<TrackedCommand>(cmd);
  {
    // Diagnostics are filled before the start, so every later copy has them.
    RunDiagnostics seed;
    seed.source = options.source;
    seed.shell_kind = options.shell_kind;
    seed.shell_path = options.shell_path;
    seed.command_preview = options.command_preview;
    tracked->seedDiagnostics(seed);
  }
  HideWindow(*cmd);
  std::weak_ptr<TrackedCommand> weak = tracked;
  cmd->SetCancel([weak]() -> base::Result<void> {
    if (std::shared_ptr<TrackedCommand> self = weak.lock()) self->Kill();
    return base::Fail(base::ErrCanceled);
  });
  base::Result<std::shared_ptr<Job>> job = StartTracked(cmd);
  if (!job) return {tracked, job.error()};
  tracked->setStarted(*job);
  tracked->setTree(TrackTree(cmd));
  base::Result<void> waited = detail::waitForTrackedCommand(
      ctx, tracked, [cmd] { return cmd->Wait(); }, options.cancel_wait_grace,
      options.cancel_retry_interval, options.cancel_retry_window, base::SystemClock());
  return {tracked, waited ? base::Error() : waited.error()};
}

}  // namespace quillmar::proc
