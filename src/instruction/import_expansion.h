// Expansion of "@path" import lines inside an instruction document: each
// import that resolves inside an allowed root is replaced by the imported
// file's own (expanded) text; rejected, unreadable, cyclic and repeated
// imports are reported and marked on their line.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "instruction/document.h"

namespace quillmar::instruction::detail {

// The state shared by the expansion of one top-level document.
struct ImportExpansion {
  // Absolute folders imports may come from; the first is the document's own
  // boundary, later ones get their folder name in front of import labels.
  std::vector<std::string> ImportRoots;
  std::string HomeDir;
  // Physical identities of the files whose expansion is under way.
  std::set<std::string> Expanding;
  // Physical identities already expanded once in this document.
  std::set<std::string> Expanded;
  // Imports in the order they finished (nested before their container).
  std::vector<Import> Imports;
  std::vector<Diagnostic>* Diagnostics = nullptr;
};

// The import target of a line ("@docs/rules.md" -> "docs/rules.md"), or
// empty when the line is not an import: the trimmed line is "@" and more, has
// no blank or tab, and what follows "@" holds "/", "\" or ".".
std::string ParseImportTarget(std::string_view line);

// Expands the imports of text, which is the content of document_path, at the
// given nesting depth (0 for a top-level document; deeper than 4 is returned
// unchanged).
std::string ExpandImports(std::string_view text, const std::string& document_path, int depth,
                          ImportExpansion& state);

}  // namespace quillmar::instruction::detail
