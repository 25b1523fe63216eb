// Start-up registration of this folder's built-in tools in the process-wide
// table (tool/builtins.h).
#pragma once

namespace quillmar::tool::builtin {

// Registers one shared value of each tool; call once during start-up.
void RegisterShellAndBookkeepingTools();
// Registers the file reading, writing, moving, search and listing tools.
void RegisterFileTools();
// Registers the code structure tools.
void RegisterCodeTools();
// Registers "web_fetch", made for each session with its proxy settings.
void RegisterWebTools();

// Registers the tools that edit part of an existing file: "edit_file",
// "multi_edit", "delete_range" and "notebook_edit".
void RegisterFileEditingTools();

}  // namespace quillmar::tool::builtin
