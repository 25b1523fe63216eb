// The four read-only model tools over a Manager: "lsp_definition",
// "lsp_references" and "lsp_hover" answer a question about one symbol named
// by file, line and text; "lsp_diagnostics" reports a file's errors and
// warnings. The runtime assembly makes them when language servers are on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lsp/manager.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::lsp {

// The four tools on one manager, in registration order.
std::vector<tool::ToolPtr> MakeTools(std::shared_ptr<Manager> manager);

}  // namespace quillmar::lsp
