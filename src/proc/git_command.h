// The program's own git invocations. A repository's configuration and hooks
// folder can be written by the commands the agent runs, so git is started
// with every setting that would make it run a program from there turned
// off: hooks, the file-system monitor, external diff drivers and textconv
// filters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "proc/command.h"

namespace quillmar::proc {

// The argument list after "git" for the subcommand and its arguments in
// args (args[0] is the subcommand): the safety settings first, and for
// subcommands that show diffs, --no-ext-diff and --no-textconv after it.
std::vector<std::string> SafeGitArgs(const std::vector<std::string>& args);

// A command that runs git with SafeGitArgs, bound to ctx, with
// GIT_EXTERNAL_DIFF removed from its environment.
std::shared_ptr<Command> GitCommand(const base::Context& ctx, const std::vector<std::string>& args);

}  // namespace quillmar::proc
