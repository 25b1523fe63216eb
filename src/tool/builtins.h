// The process-wide table of built-in tools. Each built-in registers its one
// shared value during start-up, before any registry is filled; afterwards
// the table is only read, without a lock.
#pragma once

#include <string_view>
#include <vector>

#include "tool/registry.h"

namespace quillmar::tool {

// Stores the tool under its Name. A second registration of a name is a bug
// in the program's start-up: it stops the program with "tool: duplicate
// built-in <name>".
void RegisterBuiltin(ToolPtr tool);
// The built-in of exactly that name, or nullptr.
ToolPtr LookupBuiltin(std::string_view name);
// Every built-in, sorted by name.
std::vector<ToolPtr> Builtins();

}  // namespace quillmar::tool
