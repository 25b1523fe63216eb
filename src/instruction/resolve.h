// Finds the instruction documents that apply to a target folder: the user's
// own folder first, then each folder from the workspace root down to the
// target, main documents before local ones. Each document is read confined
// to its root, its "@path" imports expanded, and copies with the same text
// kept once. The memory set, the referenced-context resolver and runtime
// assembly call Resolve; Block and ExtractHostChecks (block.h, host_checks.h)
// use what it returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "instruction/document.h"

namespace quillmar::instruction {

struct Resolution {
  // Least to most specific: user documents, then per folder from the
  // workspace root to the target its main and then its local documents.
  std::vector<Document> Documents;
  // In the order the problems arose.
  std::vector<Diagnostic> Diagnostics;
};

// workspace_root empty: the nearest Git root of the target, else the target.
// target empty: the current folder. user_dir empty: no user documents. Never
// fails: every problem is a Diagnostic, and import problems are also marked
// on the import's line in the document text. The home folder is $HOME.
Resolution Resolve(std::string_view workspace_root, std::string_view target,
                   std::string_view user_dir);

// Resolve with the home folder given (empty: unknown).
Resolution ResolveWithHome(std::string_view workspace_root, std::string_view target,
                           std::string_view user_dir, std::string_view home_dir);

}  // namespace quillmar::instruction
