#include "diff/line_edits.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.h"
#include "diff/edit_script_internal.h"

namespace quillmar::diff {
namespace {

// One line of the rendered diff: ' ' context, '-' removed, '+' added.
struct DiffLine {
  char Mark;
  std::string_view Text;
  size_t OldNumber;  // old lines before and including this one
  size_t NewNumber;  // new lines before and including this one
};

bool OnLineBoundary(std::string_view text, size_t offset) {
  return offset == 0 || offset == text.size() || text[offset - 1] == '\n';
}

void AppendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

// "-start,count": a count of one is written alone; an empty side names the
// line before it (0 at the start of the file).
std::string HunkRange(size_t first, size_t count) {
  if (count == 1) return fmt::format("{}", first);
  if (count == 0) return fmt::format("{},0", first == 0 ? 0 : first - 1);
  return fmt::format("{},{}", first, count);
}

}  // namespace

std::vector<std::string_view> SplitLinesKeepEnds(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

size_t LogicalLineCount(std::string_view text) {
  if (text.empty()) return 0;
  size_t count = static_cast<size_t>(std::ranges::count(text, '\n'));
  return text.ends_with('\n') ? count : count + 1;
}

std::vector<LineEdit> ComputeLineEdits(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = SplitLinesKeepEnds(old_text);
  std::vector<std::string_view> new_lines = SplitLinesKeepEnds(new_text);
  std::vector<size_t> old_offsets(old_lines.size() + 1, 0);
  for (size_t i = 0; i < old_lines.size(); ++i) {
    old_offsets[i + 1] = old_offsets[i] + old_lines[i].size();
  }

  // Equal heads and tails are matched before differencing, so the work
  // grows with the changed region rather than with the file.
  size_t prefix = 0;
  while (prefix < old_lines.size() && prefix < new_lines.size() &&
         old_lines[prefix] == new_lines[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < old_lines.size() - prefix && suffix < new_lines.size() - prefix &&
         old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<std::string_view> old_middle(old_lines.begin() + static_cast<ptrdiff_t>(prefix),
                                           old_lines.end() - static_cast<ptrdiff_t>(suffix));
  std::vector<std::string_view> new_middle(new_lines.begin() + static_cast<ptrdiff_t>(prefix),
                                           new_lines.end() - static_cast<ptrdiff_t>(suffix));

  std::vector<LineEdit> edits;
  if (old_middle.empty() && new_middle.empty()) return edits;

  size_t old_index = prefix;  // next old line
  size_t new_index = prefix;  // next new line
  bool open = false;
  LineEdit current;
  auto close = [&] {
    if (!open) return;
    current.OldEnd = old_offsets[old_index];
    edits.push_back(std::move(current));
    current = LineEdit();
    open = false;
  };
  auto start = [&] {
    if (open) return;
    current.OldBegin = old_offsets[old_index];
    open = true;
  };
  for (detail::EditOp op : detail::ShortestEditScript(old_middle, new_middle)) {
    switch (op) {
      case detail::EditOp::kKeep:
        close();
        ++old_index;
        ++new_index;
        break;
      case detail::EditOp::kDelete:
        start();
        ++old_index;
        break;
      case detail::EditOp::kInsert:
        start();
        current.NewText += new_lines[new_index];
        ++new_index;
        break;
    }
  }
  close();
  return edits;
}

base::Result<std::string> RenderUnified(std::string_view old_text,
                                        const std::vector<LineEdit>& edits,
                                        std::string_view old_label, std::string_view new_label,
                                        int context) {
  if (edits.empty()) return std::string();
  size_t previous_end = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    const LineEdit& edit = edits[i];
    if (edit.OldBegin < previous_end || edit.OldEnd < edit.OldBegin ||
        edit.OldEnd > old_text.size()) {
      return base::Fail(base::Errorf("diff: edit {} is out of order or outside the old text", i));
    }
    if (!OnLineBoundary(old_text, edit.OldBegin) || !OnLineBoundary(old_text, edit.OldEnd)) {
      return base::Fail(base::Errorf("diff: edit {} does not cover whole lines", i));
    }
    if (!edit.NewText.empty() && !edit.NewText.ends_with('\n') && edit.OldEnd < old_text.size()) {
      return base::Fail(
          base::Errorf("diff: edit {} leaves its last line unended before more text", i));
    }
    previous_end = edit.OldEnd;
  }

  std::vector<DiffLine> lines;
  size_t old_number = 0;
  size_t new_number = 0;
  size_t offset = 0;
  auto context_until = [&](size_t end) {
    while (offset < end) {
      size_t next = old_text.find('\n', offset);
      next = next == std::string_view::npos ? old_text.size() : next + 1;
      ++old_number;
      ++new_number;
      lines.push_back({' ', old_text.substr(offset, next - offset), old_number, new_number});
      offset = next;
    }
  };
  for (const LineEdit& edit : edits) {
    context_until(edit.OldBegin);
    for (std::string_view removed :
         SplitLinesKeepEnds(old_text.substr(edit.OldBegin, edit.OldEnd - edit.OldBegin))) {
      ++old_number;
      lines.push_back({'-', removed, old_number, new_number});
    }
    offset = edit.OldEnd;
    for (std::string_view added : SplitLinesKeepEnds(edit.NewText)) {
      ++new_number;
      lines.push_back({'+', added, old_number, new_number});
    }
  }
  context_until(old_text.size());

  std::string out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
  size_t span = static_cast<size_t>(std::max(context, 0));
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].Mark == ' ') {
      ++i;
      continue;
    }
    // A hunk runs from span lines before its first change to span lines
    // after its last; changes closer than 2*span lines share one hunk.
    size_t first = i >= span ? i - span : 0;
    size_t last_change = i;
    size_t j = i + 1;
    while (j < lines.size()) {
      if (lines[j].Mark != ' ') {
        last_change = j;
        ++j;
        continue;
      }
      size_t gap = 0;
      while (j + gap < lines.size() && lines[j + gap].Mark == ' ') ++gap;
      if (j + gap == lines.size() || gap > 2 * span) break;
      j += gap;
    }
    size_t end = std::min(lines.size(), last_change + 1 + span);
    size_t old_count = 0;
    size_t new_count = 0;
    for (size_t k = first; k < end; ++k) {
      if (lines[k].Mark != '+') ++old_count;
      if (lines[k].Mark != '-') ++new_count;
    }
    // The first line number of each side: the line before the hunk plus one.
    size_t old_before = lines[first].OldNumber - (lines[first].Mark == '+' ? 0 : 1);
    size_t new_before = lines[first].NewNumber - (lines[first].Mark == '-' ? 0 : 1);
    out += fmt::format("@@ -{} +{} @@\n", HunkRange(old_before + 1, old_count),
                       HunkRange(new_before + 1, new_count));
    for (size_t k = first; k < end; ++k) AppendLine(out, lines[k].Mark, lines[k].Text);
    i = end;
  }
  return out;
}

}  // namespace quillmar::diff
