// Renders resolved instruction documents as the one Markdown block that
// reaches the model, in the system prompt or a referenced-context block.
#pragma once

#include <span>
#include <string>

#include "instruction/document.h"

namespace quillmar::instruction {

// "# Instructions", a line on precedence, then per document a "## " heading
// with its label and scope and its body. Labels never show absolute paths:
// user documents read "user/AGENTS.md", workspace ones "workspace/<relative
// path>". Empty text for no documents.
std::string Block(std::span<const Document> documents);

}  // namespace quillmar::instruction
