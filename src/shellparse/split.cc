// Top-level split of a line of lists and pipelines into the source text of
// its simple commands.

#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "shellparse/bash.h"

namespace quillmar::shellparse {

namespace {

size_t ValidOffset(size_t offset) { return offset == kNoPos ? 0 : offset; }

// The statement's source up to its terminator (or its end), trimmed.
std::string SourceForStmt(const Stmt& stmt, std::string_view text) {
  size_t start = ValidOffset(stmt.Pos);
  size_t end = ValidOffset(stmt.End);
  size_t cut = end;
  if (stmt.Terminator != kNoPos && stmt.Terminator >= start && stmt.Terminator <= end) {
    cut = stmt.Terminator;
  }
  if (cut < start || cut > text.size()) return {};
  return std::string(base::TrimAsciiSpace(text.substr(start, cut - start)));
}

// Appends the simple commands of one top-level statement, left before right.
bool AppendTopLevelSegments(const Stmt& top, std::string_view text,
                            std::vector<std::string>& segments, bool& multiple) {
  std::vector<const Stmt*> pending{&top};
  while (!pending.empty()) {
    const Stmt* stmt = pending.back();
    pending.pop_back();
    if (stmt == nullptr || stmt->Negated || stmt->Coprocess || stmt->Disown) return false;
    const Command& cmd = stmt->Cmd;
    if (cmd.Kind == CommandKind::kBinary) {
      if (stmt->Background || !stmt->Redirs.empty()) return false;
      multiple = true;
      pending.push_back(cmd.Right.get());
      pending.push_back(cmd.Left.get());
    } else if (cmd.Kind == CommandKind::kSimple) {
      std::string segment = SourceForStmt(*stmt, text);
      if (!segment.empty()) segments.push_back(std::move(segment));
      if (stmt->Background) multiple = true;
    } else {
      return false;
    }
  }
  return true;
}

void CompactSegments(std::vector<std::string>& segments) {
  std::vector<std::string> kept;
  kept.reserve(segments.size());
  for (std::string& segment : segments) {
    std::string_view trimmed = base::TrimAsciiSpace(segment);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    kept.emplace_back(trimmed);
  }
  segments = std::move(kept);
}

}  // namespace

std::optional<TopLevelSplit> SplitTopLevel(std::string_view command) {
  TopLevelSplit split;
  if (base::TrimAsciiSpace(command).empty()) return split;
  base::Result<std::shared_ptr<const File>> file = ParseBashShared(command);
  if (!file || HasHereDoc(file->get())) return std::nullopt;
  split.Multiple = (*file)->Stmts.size() > 1;
  for (const auto& stmt : (*file)->Stmts) {
    if (!AppendTopLevelSegments(*stmt, command, split.Segments, split.Multiple)) {
      return std::nullopt;
    }
  }
  CompactSegments(split.Segments);
  return split;
}

}  // namespace quillmar::shellparse
