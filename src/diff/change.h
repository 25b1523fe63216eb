// The preview of one file change: old and new text, added and removed line
// counts and a unified diff for display. Writing tools build one before they
// run so that the pending change can be shown beside the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::diff {

// What happens to the file; the tools use "create" and "modify".
using Kind = std::string;
inline constexpr std::string_view kKindCreate = "create";
inline constexpr std::string_view kKindModify = "modify";

// Changes with more changed lines than this are counted, not rendered.
inline constexpr int64_t kMaxRenderedChangedLines = 2000;

struct Change {
  std::string Path;
  diff::Kind Kind;
  std::string OldText;  // empty for a new file
  std::string NewText;
  int64_t Added = 0;
  int64_t Removed = 0;
  // The unified diff, or a one-line notice when it is omitted.
  std::string Diff;
  // Either text holds a zero byte: no diff and no counts.
  bool Binary = false;
  // The rendering mode when it is not the default "patch".
  std::string Mode;
  int64_t Hunks = 0;

  bool operator==(const Change&) const = default;
};

struct BuildOptions {
  // Lines of context around each hunk; negative means 3.
  int Context = -1;
  // Header names; empty means "a/<path>" and "b/<path>" ("before/<path>" and
  // "after/<path>" in preview mode).
  std::string OldLabel;
  std::string NewLabel;
  // Empty means "patch"; the other mode in use is "preview".
  std::string Mode;
};

// BuildWithOptions with every option at its default.
Change Build(std::string_view path, std::string_view old_text, std::string_view new_text,
             std::string_view kind);

// The change from old_text to new_text. Never fails: a change too large to
// render (more than kMaxRenderedChangedLines changed lines) or one whose
// rendering fails gets line counts from a multiset comparison of the lines
// and a one-line notice instead of a diff.
Change BuildWithOptions(std::string_view path, std::string_view old_text, std::string_view new_text,
                        std::string_view kind, const BuildOptions& options);

// The JSON form: "path", "kind", "old_text", "new_text", "added", "removed",
// "diff", "binary", then "mode" and "hunks" when set.
[[nodiscard]] base::Result<std::string> EncodeChange(const Change& change);

}  // namespace quillmar::diff
