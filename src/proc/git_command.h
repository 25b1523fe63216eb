// The program's own git invocations. A repository's configuration and hooks
// folder can be written by the commands the agent runs, so git is started
// with every setting that would make it run a program from there turned
// off: hooks, the file-system monitor, external diff drivers and textconv
// filters always, and every other setting that names a program (pagers,
// editors, filters, diff and merge drivers, credential helpers, signing
// programs, transports, ...) that the repository's configuration holds,
// included files and all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "proc/command.h"

namespace quillmar::proc {

// The argument list after "git" for the subcommand and its arguments in
// args (args[0] is the subcommand): the safety settings first, and for
// subcommands that show diffs, --no-ext-diff and --no-textconv after it.
std::vector<std::string> SafeGitArgs(const std::vector<std::string>& args);

// The settings that neutralise every program a configuration names, for
// the configuration listed as `git config --list -z` prints it: each key
// with a value that runs nothing (an empty command, ":" for editors,
// "false" for switches), plus the settings that always apply.
std::vector<std::pair<std::string, std::string>> ProgramOverrides(std::string_view config_list);

// A command that runs git in dir with SafeGitArgs, bound to ctx, with
// GIT_EXTERNAL_DIFF removed from its environment and the repository's
// program settings overridden (ProgramOverrides of its configuration, read
// first with a git call that runs nothing).
std::shared_ptr<Command> GitCommand(const base::Context& ctx, const std::string& dir,
                                    const std::vector<std::string>& args);

}  // namespace quillmar::proc
