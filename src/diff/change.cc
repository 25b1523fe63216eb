#include "diff/change.h"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "base/json.h"
#include "diff/line_edits.h"

namespace quillmar::diff {
namespace {

constexpr std::string_view kPatchMode = "patch";
constexpr std::string_view kPreviewMode = "preview";
constexpr int kDefaultContext = 3;

BuildOptions Normalize(std::string_view path, BuildOptions options) {
  if (options.Context < 0) options.Context = kDefaultContext;
  if (options.Mode.empty()) options.Mode = kPatchMode;
  bool preview = options.Mode == kPreviewMode;
  if (options.OldLabel.empty())
    options.OldLabel = fmt::format("{}{}", preview ? "before/" : "a/", path);
  if (options.NewLabel.empty())
    options.NewLabel = fmt::format("{}{}", preview ? "after/" : "b/", path);
  return options;
}

// Lines without their line ends, as the size check and the fallback count
// compare them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines = SplitLinesKeepEnds(text);
  for (std::string_view& line : lines) {
    if (line.ends_with('\n')) line.remove_suffix(1);
  }
  return lines;
}

// Counts by comparing the texts as multisets of lines: a moved block counts
// as neither added nor removed.
void FallbackCounts(const std::vector<std::string_view>& old_lines,
                    const std::vector<std::string_view>& new_lines, Change& change) {
  std::unordered_map<std::string_view, int64_t> remaining;
  for (std::string_view line : old_lines) ++remaining[line];
  int64_t added = 0;
  for (std::string_view line : new_lines) {
    auto it = remaining.find(line);
    if (it != remaining.end() && it->second > 0) {
      --it->second;
    } else {
      ++added;
    }
  }
  int64_t removed = 0;
  for (const auto& [line, count] : remaining) removed += count;
  change.Added = added;
  change.Removed = removed;
}

}  // namespace

Change Build(std::string_view path, std::string_view old_text, std::string_view new_text,
             std::string_view kind) {
  return BuildWithOptions(path, old_text, new_text, kind, BuildOptions{});
}

Change BuildWithOptions(std::string_view path, std::string_view old_text, std::string_view new_text,
                        std::string_view kind, const BuildOptions& options) {
  BuildOptions opts = Normalize(path, options);
  Change change;
  change.Path = path;
  change.Kind = kind;
  change.OldText = old_text;
  change.NewText = new_text;
  if (opts.Mode != kPatchMode) change.Mode = opts.Mode;
  if (old_text.contains('\0') || new_text.contains('\0')) {
    change.Binary = true;
    return change;
  }
  if (old_text == new_text) return change;

  std::vector<std::string_view> old_lines = SplitLines(old_text);
  std::vector<std::string_view> new_lines = SplitLines(new_text);
  const auto [prefix, suffix] = MatchEqualEnds(old_lines, new_lines);
  size_t changed = old_lines.size() + new_lines.size() - 2 * (prefix + suffix);
  if (static_cast<int64_t>(changed) > kMaxRenderedChangedLines) {
    FallbackCounts(old_lines, new_lines, change);
    change.Diff = fmt::format("(diff omitted: change too large to render \u2014 +{} / -{} lines)",
                              change.Added, change.Removed);
    return change;
  }

  std::vector<LineEdit> edits = ComputeLineEdits(old_text, new_text);
  for (const LineEdit& edit : edits) {
    if (edit.OldBegin <= edit.OldEnd && edit.OldEnd <= old_text.size()) {
      change.Removed += static_cast<int64_t>(
          LogicalLineCount(old_text.substr(edit.OldBegin, edit.OldEnd - edit.OldBegin)));
    }
    change.Added += static_cast<int64_t>(LogicalLineCount(edit.NewText));
  }
  base::Result<std::string> rendered =
      RenderUnified(old_text, edits, opts.OldLabel, opts.NewLabel, opts.Context);
  if (!rendered) {
    FallbackCounts(old_lines, new_lines, change);
    change.Diff = fmt::format("(diff omitted: failed to render \u2014 +{} / -{} lines)",
                              change.Added, change.Removed);
    return change;
  }
  change.Diff = std::move(*rendered);
  size_t at = 0;
  while ((at = change.Diff.find("\n@@ ", at)) != std::string::npos) {
    ++change.Hunks;
    at += 4;
  }
  return change;
}

base::Result<std::string> EncodeChange(const Change& change) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("path", change.Path)
      .Field("kind", change.Kind)
      .Field("old_text", change.OldText)
      .Field("new_text", change.NewText)
      .Field("added", change.Added)
      .Field("removed", change.Removed)
      .Field("diff", change.Diff)
      .Field("binary", change.Binary)
      .FieldOmitEmpty("mode", change.Mode)
      .FieldOmitEmpty("hunks", change.Hunks)
      .EndObject();
  return w.Finish();
}

}  // namespace quillmar::diff
