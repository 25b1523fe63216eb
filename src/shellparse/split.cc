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
std::string sourceForStmt(const Stmt& stmt, std::string_view text) {
  size_t start = ValidOffset(stmt.pos);
  size_t end = ValidOffset(stmt.end);
  size_t cut = end;
  if (stmt.terminator != kNoPos && stmt.terminator >= start && stmt.terminator <= end) {
    cut = stmt.terminator;
  }
  if (cut < start || cut > text.size()) return {};
  return std::string(base::TrimAsciiSpace(text.substr(start, cut - start)));
}

// Appends the simple commands of one top-level statement, left before right.
bool appendTopLevelSegments(const Stmt& top, std::string_view text,
                            std::vector<std::string>& segments, bool& multiple) {
  std::vector<const Stmt*> pending{&top};
  while (!pending.empty()) {
    const Stmt* stmt = pending.back();
    pending.pop_back();
    if (stmt == nullptr || stmt->negated || stmt->coprocess || stmt->disown) return false;
    const Command& cmd = stmt->cmd;
    if (cmd.kind == CommandKind::kBinary) {
      if (stmt->background || !stmt->redirs.empty()) return false;
      multiple = true;
      pending.push_back(cmd.right.get());
      pending.push_back(cmd.left.get());
    } else if (cmd.kind == CommandKind::kSimple) {
      std::string segment = sourceForStmt(*stmt, text);
      if (!segment.empty()) segments.push_back(std::move(segment));
      if (stmt->background) multiple = true;
    } else {
      return false;
    }
  }
  return true;
}

void compactSegments(std::vector<std::string>& segments) {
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
  base::Result<File> file = ParseBash(command);
  if (!file || HasHereDoc(&*file)) return std::nullopt;
  split.multiple = file->stmts.size() > 1;
  for (const auto& stmt : file->stmts) {
    if (!appendTopLevelSegments(*stmt, command, split.segments, split.multiple)) {
      return std::nullopt;
    }
  }
  compactSegments(split.segments);
  return split;
}

}  // namespace quillmar::shellparse
