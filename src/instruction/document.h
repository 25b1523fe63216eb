// The records of workspace instruction documents: the Markdown files
// (QUILLMAR.md, AGENTS.md, CLAUDE.md and their .local forms) that steer the
// agent, as Resolve finds them, and the problems met on the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::instruction {

// Where a document was found; Document::scope holds one of these.
inline constexpr std::string_view kScopeUser = "user";
inline constexpr std::string_view kScopeProject = "project";
inline constexpr std::string_view kScopeAncestor = "ancestor";
inline constexpr std::string_view kScopeLocal = "local";

struct Import {
  std::string Path;        // the imported file
  std::string SourcePath;  // the document whose line imported it
};

struct Document {
  std::string Path;       // absolute path of the file
  std::string Scope;      // kScopeUser, kScopeProject, kScopeAncestor or kScopeLocal
  std::string Directory;  // the folder it was found in, which it applies to
  std::string Body;       // decoded, trimmed text with its imports expanded
  std::vector<Import> Imports;
  int Depth = 0;  // folder levels below the workspace root; -1 for the user scope
  int Order = 0;  // index in the resolved list
};

// Diagnostic codes.
inline constexpr std::string_view kTargetOutsideWorkspace = "target_outside_workspace";
inline constexpr std::string_view kDocumentSymlinkEscape = "document_symlink_escape";
inline constexpr std::string_view kImportOutsideSource = "import_outside_source";
inline constexpr std::string_view kImportSymlinkEscape = "import_symlink_escape";
inline constexpr std::string_view kImportCycle = "import_cycle";
inline constexpr std::string_view kImportUnreadable = "import_unreadable";
// A document or import larger than kMaxDocumentBytes; it is left out.
inline constexpr std::string_view kDocumentTooLarge = "document_too_large";

struct Diagnostic {
  std::string Code;
  std::string Path;
  std::string SourcePath;
  int Line = 0;  // 1-based line in the importing document; 0 when not about a line
  std::string Message;
};

// Documents and imports above this size are not read: they would flood the
// prompt, and a file that keeps growing must not stall resolution.
inline constexpr size_t kMaxDocumentBytes = 4 << 20;

}  // namespace quillmar::instruction
