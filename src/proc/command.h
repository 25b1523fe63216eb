// Starting external programs. A Command is the launch record of one
// process: program, arguments, working directory, environment, output
// writers, an optional cancellation context with a cancel hook, and a wait
// delay after which output pipes are closed. Every command runs in a process
// group of its own, with standard input from /dev/null, no inherited file
// descriptor beyond 0-2, default signal handling, and a tree marker in its
// environment so that its descendants can be found and killed with it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "base/unique_fd.h"
#include "proc/tree_root.h"

namespace quillmar::proc {

// Receives output as the launcher reads it. A write never fails and always
// takes the whole input.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view data) = 0;
};

// How a process ended.
struct ProcessState {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
  bool Success() const { return ExitCode == 0; }
};

// The wait of a process that did not exit with status 0: "exit status 3",
// "signal: killed".
class ExitError : public base::ErrorBase {
 public:
  explicit ExitError(ProcessState state) : state_(state) {}
  // The text above for this process's end.
  std::string Message() const override;
  const ProcessState& State() const { return state_; }
  int ExitCode() const { return state_.ExitCode; }

 private:
  ProcessState state_;
};

// The wait had to close the output pipes after the wait delay, although the
// process itself ended cleanly (a background descendant still held them).
extern const base::Error kErrWaitDelay;
// A signal or kill reached a process that had already ended.
extern const base::Error kErrProcessDone;

class Command : public std::enable_shared_from_this<Command> {
 public:
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Args() const { return args_; }

  void SetDir(std::string dir) { dir_ = std::move(dir); }
  // The child's environment; without one it inherits the program's.
  void SetEnv(std::vector<std::string> env) { env_ = std::move(env); }
  // Standard output and error; the same writer for both gives the child one
  // pipe, so the two streams arrive interleaved as written. None: /dev/null.
  void SetStdout(std::shared_ptr<Writer> writer) { stdout_ = std::move(writer); }
  void SetStderr(std::shared_ptr<Writer> writer) { stderr_ = std::move(writer); }
  // After the process ended or the context ended, how long to wait for the
  // output to drain before closing the pipes (and killing the process if it
  // still runs). 0: wait for the output however long it takes.
  void SetWaitDelay(base::Duration delay) { wait_delay_ = delay; }
  // Runs when the command's context ends; its error becomes the wait's
  // result when the process otherwise ended cleanly. The default kills the
  // process.
  void SetCancel(std::function<base::Result<void>()> cancel) { cancel_ = std::move(cancel); }
  // Runs the command under a tree root (tree_root.h) that keeps every
  // descendant inside the tree and decides on leftovers when it ends; a
  // no-op where the program has no tree root entry.
  void SetHoldTree(Leftovers leftovers) { hold_tree_ = leftovers; }
  void SetHideWindow() { hide_window_ = true; }
  void SetLowPriority() { low_priority_ = true; }
  bool HideWindow() const { return hide_window_; }
  bool LowPriority() const { return low_priority_; }
  bool HasContext() const { return context_.has_value(); }

  [[nodiscard]] base::Result<void> Start();
  // Waits for the process and its output; see the wait delay. Succeeds for
  // exit status 0.
  [[nodiscard]] base::Result<void> Wait();
  // Start, then Wait.
  [[nodiscard]] base::Result<void> Run();

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // After Wait: how the process ended.
  std::optional<ProcessState> State() const;
  // The token that marks this command's process tree.
  const std::string& TreeToken() const { return tree_token_; }

  // Sends sig to the process while it has not been reaped (the pid cannot
  // have been reused then); fails with ErrProcessDone once it ended.
  [[nodiscard]] base::Result<void> Signal(int sig);
  // Sends sig to the command's process group. The leader is reaped only
  // when this command is destroyed, so the group id cannot belong to anyone
  // else; members that stayed in the group are reached after the leader
  // ended too.
  bool SignalGroup(int sig);

  static std::shared_ptr<Command> Create(std::optional<base::Context> ctx, std::string name,
                                         std::vector<std::string> args);

 private:
  Command(std::optional<base::Context> ctx, std::string name, std::vector<std::string> args);

  void OnContextDone();
  void OnWaitDelayExpired();
  void AbortCopiers();
  void CopyOutput(base::UniqueFd fd, std::shared_ptr<Writer> writer);

  const std::string name_;
  const std::vector<std::string> args_;
  const std::optional<base::Context> context_;
  std::string dir_;
  std::optional<std::vector<std::string>> env_;
  std::shared_ptr<Writer> stdout_;
  std::shared_ptr<Writer> stderr_;
  base::Duration wait_delay_{0};
  std::function<base::Result<void>()> cancel_;
  std::optional<Leftovers> hold_tree_;
  bool hide_window_ = false;
  bool low_priority_ = false;
  const std::string tree_token_;

  pid_t pid_ = 0;
  base::UniqueFd pidfd_;
  base::UniqueFd abort_fd_;  // eventfd that ends the output copiers
  base::ThreadSet copiers_;
  std::function<bool()> stop_watch_;

  // reap_mutex_ guards exited_ and state_: signals to the pid or group are
  // sent under it, and the process is reaped under it (only when this
  // command is destroyed), so its pid is never freed while a signal is on
  // its way.
  mutable base::Mutex reap_mutex_;
  bool exited_ GUARDED_BY(reap_mutex_) = false;
  std::optional<ProcessState> state_ GUARDED_BY(reap_mutex_);

  // mutex_ guards the fields below, shared with the context watcher and the
  // wait-delay timer.
  base::Mutex mutex_;
  base::CondVar changed_;
  int copiers_running_ GUARDED_BY(mutex_) = 0;
  bool copiers_aborted_ GUARDED_BY(mutex_) = false;
  bool watch_done_ GUARDED_BY(mutex_) = false;
  bool context_fired_ GUARDED_BY(mutex_) = false;
  base::Error watch_error_ GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> drain_deadline_ GUARDED_BY(mutex_);
  std::unique_ptr<base::ClockTimer> delay_timer_ GUARDED_BY(mutex_);
  bool waited_ GUARDED_BY(mutex_) = false;
};

// A new command (name looked up on the search path at Start, never in a
// relative PATH entry), with HideWindow applied.
std::shared_ptr<Command> NewCommand(std::string name, std::vector<std::string> args);
// The same, bound to ctx: when ctx ends, the cancel hook runs (by default
// the process is killed).
std::shared_ptr<Command> CommandContext(const base::Context& ctx, std::string name,
                                        std::vector<std::string> args);

}  // namespace quillmar::proc
