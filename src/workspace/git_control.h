// Git's executable control files: what git runs or obeys when anybody later
// runs git in the repository (hooks, configuration that names commands,
// the pointers to other git folders, submodules' git folders, attributes
// that select filters). The shell's sandbox keeps them read-only; the file
// tools refuse to write, create, move or replace them the same way, and
// still read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::workspace {

// What real_path (absolute, resolved) is among git's control files ("git
// hook", "git configuration", ...), or nothing. It is one when it lies in a
// git folder (a ".git" element, or a folder that holds HEAD and objects) as
// a hook, "config", "config.worktree", "commondir", "info/attributes", a
// linked work tree's "config.worktree" or "commondir", or anything below
// "modules"; when it is a ".git" entry itself (a ".git" file points git
// elsewhere); or when it lies in the hooks folder that the repository's
// configuration names (core.hooksPath).
std::optional<std::string> GitControlFile(std::string_view real_path);

// The refusal's text for a write to a git control file, beginning
// "blocked: " and naming path as the caller wrote it.
std::string GitControlRefusal(std::string_view path, std::string_view what);

}  // namespace quillmar::workspace
