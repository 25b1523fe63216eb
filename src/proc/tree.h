// Killing whole process trees on Linux. A started command's tree is every
// process in its process group (while the group leader is not reaped, the
// group id cannot be reused), every descendant by parent id, and every
// process that carries the command's tree token in its environment, which
// also finds descendants that double-forked away or left the group with
// setsid. The group is stopped first and the root killed last; every kill
// is SIGKILL (a descendant that ignores SIGTERM still ends) and
// identity-safe. A command held by a tree root (tree_root.h) loses no
// descendant at all: orphans stay below the root.
#pragma once

#include <atomic>
#include <memory>

#include "proc/command.h"
#include "proc/process_table.h"

namespace quillmar::proc {

// The kill scope of a command started with StartTracked: its tree token and
// process group. Terminating it once kills every member.
class Job {
 public:
  explicit Job(const std::shared_ptr<proc::Command>& cmd)
      : cmd_(cmd), tree_token_(cmd->TreeToken()) {}
  std::shared_ptr<proc::Command> Command() const { return cmd_.lock(); }
  const std::string& TreeToken() const { return tree_token_; }
  // True for the first call only.
  bool Close() { return !closed_.exchange(true); }

 private:
  std::weak_ptr<proc::Command> cmd_;
  const std::string tree_token_;
  std::atomic<bool> closed_{false};
};

// Marks the command's window hidden; there are no console windows here.
void HideWindow(Command& cmd);
// Starts the command at a lower scheduling priority.
void LowPriority(Command& cmd);
// A cancel hook that kills the command's whole tree and returns "context
// canceled". Nothing for a null command.
void SetCancelKillsTree(const std::shared_ptr<proc::Command>& cmd);

// Kills the command's tree, descendants first, then the command's process.
// Never fails; nothing for a command that was not started.
void KillTree(Command& cmd);

// Starts the command with its tree as one job (always available here).
[[nodiscard]] base::Result<std::shared_ptr<Job>> StartTracked(
    const std::shared_ptr<proc::Command>& cmd);
// With a job: FinishTracked, then the command's process; without: KillTree.
void KillTracked(Command& cmd, const std::shared_ptr<Job>& job);
// Kills every member of the job still running; the first call only.
void FinishTracked(const std::shared_ptr<Job>& job);

namespace detail {
// Members of the command's tree in kill order (descendants by ascending
// pid, then the root), found in one pass over the process table.
std::vector<ProcessEntry> TreeMembers(Command& cmd);
}  // namespace detail

}  // namespace quillmar::proc
