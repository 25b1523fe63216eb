// The confined tools of a session that has no working directory (the
// runtime assembly builds them instead of the workspace tool set): the
// shell under the session's sandbox, the file writers confined to the write
// roots, and the path readers kept out of the forbidden read roots. Paths
// the model gives them relative stay relative to the program's current
// directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "sandbox/sandbox.h"
#include "tool/builtin/managed_config.h"
#include "tool/tool.h"
#include "workspace/session_guard.h"

namespace quillmar::tool::builtin {

// The shell tool in the given sandbox: its shell is the sandbox's when it names a
// path, else the machine's default; its time limit is timeout when given.
ToolPtr ConfineBash(const workspace::SessionDataGuard& guard, const sandbox::Spec& spec,
                    std::optional<base::Duration> timeout = std::nullopt);

// The file writers, in this order: write_file, edit_file, multi_edit,
// move_file, notebook_edit, delete_range, delete_symbol, each confined to
// roots (resolved to real paths) with the guard and the managed
// configuration files. No root, or one that cannot be resolved, is an
// error: writers without roots never mean "write anywhere".
[[nodiscard]] base::Result<std::vector<ToolPtr>> ConfineWriters(
    const std::vector<std::string>& roots, const ManagedConfigPaths& managed,
    const workspace::SessionDataGuard& guard);

// The path readers, in this order: read_file, ls, glob, code_index, each
// kept out of forbid_roots (resolved to real paths; one that cannot be
// resolved is an error).
[[nodiscard]] base::Result<std::vector<ToolPtr>> ConfineReaders(
    const std::vector<std::string>& forbid_roots);

}  // namespace quillmar::tool::builtin
