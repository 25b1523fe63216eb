// Line edits between two texts and their unified-diff rendering: the two
// primitives that change previews are built from. Lines are separated by
// "\n" alone; a carriage return stays part of its line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::diff {

// Replaces the old text's bytes [OldBegin, OldEnd), which start and end on
// line boundaries, with NewText (whole lines).
struct LineEdit {
  size_t OldBegin = 0;
  size_t OldEnd = 0;
  std::string NewText;

  bool operator==(const LineEdit&) const = default;
};

// The lines of text, each with its "\n" when it has one. An empty text has
// no lines; a final line end does not start an extra empty line.
std::vector<std::string_view> SplitLinesKeepEnds(std::string_view text);

// How many lines SplitLinesKeepEnds finds in text.
size_t LogicalLineCount(std::string_view text);

// How many lines two line lists share at their start, and then at their end
// (never counting a line twice): the part differencing can skip.
struct EqualEnds {
  size_t Head = 0;
  size_t Tail = 0;
};
EqualEnds MatchEqualEnds(const std::vector<std::string_view>& old_lines,
                         const std::vector<std::string_view>& new_lines);

// A shortest edit script from old_text to new_text as edits in ascending,
// non-overlapping order; none when the texts are equal.
std::vector<LineEdit> ComputeLineEdits(std::string_view old_text, std::string_view new_text);

// The edits applied to old_text, as a unified diff: "--- " old_label,
// "+++ " new_label, then hunks with `context` lines of context. A line
// without a line end is followed by "\ No newline at end of file". Empty
// when there are no edits. Fails when the edits are out of order, overlap,
// leave the old text or do not start and end on its line boundaries.
[[nodiscard]] base::Result<std::string> RenderUnified(std::string_view old_text,
                                                      const std::vector<LineEdit>& edits,
                                                      std::string_view old_label,
                                                      std::string_view new_label, int context);

}  // namespace quillmar::diff
