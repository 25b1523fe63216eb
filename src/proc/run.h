// Tracked runs: a command started as one job with a tree tracker, killed
// whole when its context ends, and a cancel protocol that never blocks
// longer than a grace after the context ended: if the wait is still blocked
// then (a descendant that escaped holds the output pipes), the run returns
// and a background task keeps killing the tree for a bounded retry window.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "proc/command.h"
#include "proc/tree.h"
#include "proc/tree_tracker.h"

namespace quillmar::proc {

struct RunOptions {
  // Job, tree tracker and the cancel protocol; false: a plain run whose
  // cancel kills the tree.
  bool tracked = false;
  base::Duration cancel_wait_grace{0};      // 0 or less: 1 s
  base::Duration cancel_retry_interval{0};  // 0 or less: 0.5 s
  base::Duration cancel_retry_window{0};    // 0 or less: 5 s
  // Diagnostics only.
  std::string source;
  std::string shell_kind;
  std::string shell_path;
  std::string command_preview;
};

struct RunDiagnostics {
  std::string source;
  std::string shell_kind;
  std::string shell_path;
  std::string command_preview;
  int root_pid = 0;
  bool tracked = false;
  bool job_object_created = false;  // a job holds the command's tree
  bool tree_tracker_started = false;
  int kill_calls = 0;
  int tree_kill_attempts = 0;
  int retry_kill_calls = 0;
  bool cancel_wait_grace_expired = false;
  int64_t cancel_retry_window_millis = 0;
};

// The wait returned after the context ended: Cause is the context's cause,
// WaitErr what the wait returned.
class CanceledWaitError : public base::ErrorBase {
 public:
  CanceledWaitError(base::Error cause, base::Error wait_err);
  std::string Message() const override;
  std::span<const base::Error> Unwrap() const override { return members_; }
  const base::Error& cause() const { return cause_; }
  const base::Error& wait_err() const { return wait_err_; }

 private:
  base::Error cause_;
  base::Error wait_err_;
  std::vector<base::Error> members_;
};

// One tracked run. Kill is safe to repeat and from any thread.
class TrackedCommand {
 public:
  explicit TrackedCommand(std::shared_ptr<Command> cmd);
  ~TrackedCommand();
  TrackedCommand(const TrackedCommand&) = delete;
  TrackedCommand& operator=(const TrackedCommand&) = delete;

  // Kills the job (first call) or the tree (later calls), then every
  // process the tracker remembers.
  void Kill();
  // Detaches and stops the tracker; no kill.
  void StopTracking();
  RunDiagnostics Diagnostics() const;
  const std::shared_ptr<Command>& command() const { return cmd_; }

  // Steps of RunCommand, exposed for tests.
  void setStarted(std::shared_ptr<Job> job);
  void setTree(std::shared_ptr<TreeTracker> tree);
  void markGraceExpired(base::Duration window);
  void countRetryKill();
  void adoptRetryTask(std::thread task);
  void seedDiagnostics(const RunDiagnostics& diag);

 private:
  const std::shared_ptr<Command> cmd_;
  mutable std::mutex mutex_;  // guards job_, tree_, killed_ and diag_
  std::shared_ptr<Job> job_;
  std::shared_ptr<TreeTracker> tree_;
  bool killed_ = false;
  RunDiagnostics diag_;

  std::mutex retry_mutex_;  // guards retry_
  std::thread retry_;
};

struct RunResult {
  std::shared_ptr<TrackedCommand> tracked;  // none for an untracked run
  base::Error err;
};

// Runs the command (expected from CommandContext with the same ctx) to its
// end; see RunOptions.
RunResult RunCommand(const base::Context& ctx, const std::shared_ptr<Command>& cmd,
                     RunOptions options);

namespace detail {
RunOptions normalizeRunOptions(RunOptions options);
// The cancel protocol around a wait operation.
[[nodiscard]] base::Result<void> waitForTrackedCommand(
    const base::Context& ctx, const std::shared_ptr<TrackedCommand>& tracked,
    std::function<base::Result<void>()> wait, base::Duration grace, base::Duration interval,
    base::Duration window, const base::Clock& clock);
}  // namespace detail

}  // namespace quillmar::proc
