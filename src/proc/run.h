// Tracked runs: a command started as one job with a tree tracker, killed
// whole when its context ends, and a cancel protocol that never blocks
// longer than a grace after the context ended: if the wait is still blocked
// then (a descendant that escaped holds the output pipes), the run returns
// and a background task keeps killing the tree for a bounded retry window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "proc/command.h"
#include "proc/tree.h"
#include "proc/tree_tracker.h"

namespace quillmar::proc {

struct RunOptions {
  // Job, tree tracker and the cancel protocol; false: a plain run whose
  // cancel kills the tree.
  bool Tracked = false;
  base::Duration CancelWaitGrace{0};      // 0 or less: 1 s
  base::Duration CancelRetryInterval{0};  // 0 or less: 0.5 s
  base::Duration CancelRetryWindow{0};    // 0 or less: 5 s
  // Diagnostics only.
  std::string Source;
  std::string ShellKind;
  std::string ShellPath;
  std::string CommandPreview;
};

struct RunDiagnostics {
  std::string Source;
  std::string ShellKind;
  std::string ShellPath;
  std::string CommandPreview;
  int RootPid = 0;
  bool Tracked = false;
  bool JobObjectCreated = false;  // a job holds the command's tree
  bool TreeTrackerStarted = false;
  int KillCalls = 0;
  int TreeKillAttempts = 0;
  int RetryKillCalls = 0;
  bool CancelWaitGraceExpired = false;
  int64_t CancelRetryWindowMillis = 0;
};

// The wait returned after the context ended: Cause is the context's cause,
// WaitErr what the wait returned.
class CanceledWaitError : public base::ErrorBase {
 public:
  CanceledWaitError(base::Error cause, base::Error wait_err);
  // The cause's text; without one, the wait's; else "command wait canceled".
  std::string Message() const override;
  // The cause and the wait's error, those that are set.
  std::span<const base::Error> Unwrap() const override { return members_; }
  const base::Error& Cause() const { return cause_; }
  const base::Error& WaitErr() const { return wait_err_; }

 private:
  base::Error cause_;
  base::Error wait_err_;
  std::vector<base::Error> members_;
};

// One tracked run. Kill is safe to repeat and from any thread.
class TrackedCommand {
 public:
  explicit TrackedCommand(std::shared_ptr<proc::Command> cmd);
  ~TrackedCommand();
  TrackedCommand(const TrackedCommand&) = delete;
  TrackedCommand& operator=(const TrackedCommand&) = delete;

  // Kills the job (first call) or the tree (later calls), then every
  // process the tracker remembers.
  void Kill();
  // Detaches and stops the tracker; no kill.
  void StopTracking();
  RunDiagnostics Diagnostics() const;
  const std::shared_ptr<proc::Command>& Command() const { return cmd_; }

  // Steps of RunCommand, exposed for tests.
  void SetStarted(std::shared_ptr<Job> job);
  void SetTree(std::shared_ptr<TreeTracker> tree);
  void MarkGraceExpired(base::Duration window);
  void CountRetryKill();
  base::Result<void> StartRetryTask(std::move_only_function<void()> task);
  void SeedDiagnostics(const RunDiagnostics& diag);

 private:
  const std::shared_ptr<proc::Command> cmd_;
  mutable base::Mutex mutex_;  // guards job_, tree_, killed_ and diag_
  std::shared_ptr<Job> job_ GUARDED_BY(mutex_);
  std::shared_ptr<TreeTracker> tree_ GUARDED_BY(mutex_);
  bool killed_ GUARDED_BY(mutex_) = false;
  RunDiagnostics diag_ GUARDED_BY(mutex_);

  base::ThreadSet retry_;  // the retry task, once started
};

struct RunResult {
  std::shared_ptr<TrackedCommand> Tracked;  // none for an untracked run
  base::Error Err;
};

// Runs the command (expected from CommandContext with the same ctx) to its
// end; see RunOptions.
RunResult RunCommand(const base::Context& ctx, const std::shared_ptr<proc::Command>& cmd,
                     RunOptions options);

namespace detail {
RunOptions NormalizeRunOptions(RunOptions options);
// The cancel protocol around a wait operation.
[[nodiscard]] base::Result<void> WaitForTrackedCommand(
    const base::Context& ctx, const std::shared_ptr<TrackedCommand>& tracked,
    std::function<base::Result<void>()> wait, base::Duration grace, base::Duration interval,
    base::Duration window, const base::Clock& clock);
}  // namespace detail

}  // namespace quillmar::proc
