// Runs one shell command line in the foreground: an optional time limit, the
// tree-killing process layer, standard output and error as one bounded
// stream (the first part and the last 64 KiB of at most 10 MiB, and a
// separate 16 KiB tail), the first 64 KiB forwarded live, and the outcome
// classified into a state, a failure phase, an exit code and an error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "proc/command.h"
#include "proc/run.h"

namespace quillmar::shellrun {

// Runs a prepared command to its end; proc::RunCommand, or a stand-in in tests.
using Runner = std::function<proc::RunResult(
    const base::Context&, const std::shared_ptr<proc::Command>&, proc::RunOptions)>;

struct ForegroundRequest {
  std::vector<std::string> Argv;  // must not be empty
  std::string Dir;
  // The child's environment; none inherits the program's.
  std::optional<std::vector<std::string>> Env;
  base::Duration Timeout{0};    // 0 or less: none
  base::Duration WaitDelay{0};  // 0 or less: 5 s
  std::string CommandPreview;
  std::string ShellKind;
  std::string ShellPath;
  std::string Source;  // empty: "shellrun"
  bool Tracked = false;
  // Background processes left by the command may outlive it.
  bool PreserveBackgroundProcesses = false;
  // Runs the command under a tree root that keeps its descendants in the
  // tree (unconfined commands); none: the shell is the tree's root.
  std::optional<proc::Leftovers> HoldTree;
  // Receives live output, at most 64 KiB and then a marker.
  std::function<void(std::string_view)> Progress;
  // None: proc::RunCommand.
  shellrun::Runner Runner;
};

struct ForegroundResult {
  std::string Output;
  // The last 16 KiB of the output; empty when the run completed.
  std::string OutputTail;
  std::optional<int> ExitCode;
  bool Started = false;
  std::string State;         // "completed", "failed", "timed_out", "cancelled"
  std::string FailurePhase;  // "", "launch", "execution", "timeout", "cancellation"
  base::Error Err;
  std::shared_ptr<proc::TrackedCommand> Tracked;
  std::shared_ptr<proc::Command> Cmd;
};

// Runs the request's command to its end (or its time limit, or the end of
// ctx) and classifies the outcome. Never fails on its own: a launch failure
// comes back as state "failed", phase "launch".
ForegroundResult RunForeground(const base::Context& ctx, ForegroundRequest request);

namespace detail {
// The cause of a foreground run's own time limit: "shell foreground timeout".
extern const base::Error kErrForegroundTimeout;
// 0 without an error, the exit code of an exit-status error (-1 for a
// signal), none for any other error.
std::optional<int> ExitCodeFromErr(const base::Error& err);
}  // namespace detail

}  // namespace quillmar::shellrun
