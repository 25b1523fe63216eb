#include "instruction/block.h"

#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "instruction/paths.h"

namespace quillmar::instruction {
namespace {

// The workspace root the labels are relative to: taken from the first
// non-user document that knows its folder and depth.
std::optional<std::string> LabelRoot(std::span<const Document> documents) {
  for (const Document& document : documents) {
    if (document.Scope == kScopeUser || document.Depth < 0 ||
        base::TrimSpace(document.Directory).empty()) {
      continue;
    }
    std::string root = detail::AbsoluteForm(document.Directory);
    for (int i = 0; i < document.Depth; ++i) root = base::DirName(root);
    return root;
  }
  return std::nullopt;
}

// The path of path below root, when it lies inside.
std::optional<std::string> LocalPath(const std::optional<std::string>& root,
                                     std::string_view path) {
  if (!root) return std::nullopt;
  base::Result<std::string> relative = base::RelPath(*root, detail::AbsoluteForm(path));
  if (!relative || !base::IsLocalPath(*relative)) return std::nullopt;
  return *relative;
}

std::string DocumentLabel(const Document& document, const std::optional<std::string>& root) {
  if (document.Scope == kScopeUser) return "user/" + base::BaseName(document.Path);
  if (std::optional<std::string> local = LocalPath(root, document.Path)) {
    return "workspace/" + *local;
  }
  std::string scope = document.Scope.empty() ? "workspace" : document.Scope;
  return scope + "/" + base::BaseName(document.Path);
}

std::string FolderLabel(const Document& document, const std::optional<std::string>& root) {
  std::optional<std::string> local = LocalPath(root, document.Directory);
  if (local && *local != ".") return "workspace/" + *local;
  return "workspace";
}

}  // namespace

std::string Block(std::span<const Document> documents) {
  if (documents.empty()) return {};
  const std::optional<std::string> root = LabelRoot(documents);
  std::string out =
      "# Instructions\n\nStanding guidance resolved for this workspace and target path. Later "
      "entries are more specific and take precedence when rules conflict; the current user "
      "request still has highest priority.\n";
  for (const Document& document : documents) {
    out += "\n## ";
    out += DocumentLabel(document, root);
    out += " (";
    out += document.Scope;
    if (document.Scope != kScopeUser && !base::TrimSpace(document.Directory).empty()) {
      out += ", applies to ";
      out += FolderLabel(document, root);
    }
    out += ")\n\n";
    out += base::TrimSpace(document.Body);
    out += '\n';
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace quillmar::instruction
