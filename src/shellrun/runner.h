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

using Runner = std::function<proc::RunResult(const base::Context&, const std::shared_ptr<proc::Command>&,
                                             proc::RunOptions)>;

struct ForegroundRequest {
  std::vector<std::string> argv;  // must not be empty
  std::string dir;
  // The child's environment; none inherits the program's.
  std::optional<std::vector<std::string>> env;
  base::Duration timeout{0};     // 0 or less: none
  base::Duration wait_delay{0};  // 0 or less: 5 s
  std::string command_preview;
  std::string shell_kind;
  std::string shell_path;
  std::string source;  // empty: "shellrun"
  bool tracked = false;
  // Background processes left by the command may outlive it.
  bool preserve_background_processes = false;
  // Receives live output, at most 64 KiB and then a marker.
  std::function<void(std::string_view)> progress;
  // None: proc::RunCommand.
  Runner runner;
};

struct ForegroundResult {
  std::string output;
  // The last 16 KiB of the output; empty when the run completed.
  std::string output_tail;
  std::optional<int> exit_code;
  bool started = false;
  std::string state;          // "completed", "failed", "timed_out", "cancelled"
  std::string failure_phase;  // "", "launch", "execution", "timeout", "cancellation"
  base::Error err;
  std::shared_ptr<proc::TrackedCommand> tracked;
  std::shared_ptr<proc::Command> cmd;
};

ForegroundResult RunForeground(const base::Context& ctx, ForegroundRequest request);

namespace detail {
// The cause of a foreground run's own time limit: "shell foreground timeout".
extern const base::Error errForegroundTimeout;
// 0 without an error, the exit code of an exit-status error (-1 for a
// signal), none for any other error.
std::optional<int> exitCodeFromErr(const base::Error& err);
}  // namespace detail

}  // namespace quillmar::shellrun
