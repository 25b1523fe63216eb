// The read gate that holds the language-server tools to the same read rules
// as "read_file": forbidden roots, the program's own secret files, and the
// user's approval for well-known credential files.
#pragma once

#include "lsp/manager.h"
#include "workspace/read_rules.h"

namespace quillmar::lsp {

// Checks each path against rules (CheckRead) and reads the real path it
// judged without following links, so that a link swapped in after the check
// cannot redirect the read.
ReadGate ConfinedReader(workspace::ReadRules rules);

}  // namespace quillmar::lsp
