#include "diff/line_edits.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.h"
#include "diff/edit_script_internal.h"

namespace quillmar::diff {
namespace {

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

EqualEnds MatchEqualEnds(const std::vector<std::string_view>& old_lines,
                         const std::vector<std::string_view>& new_lines) {
  size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) {
    ++head;
  }
  size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  return {head, tail};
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
  const auto [prefix, suffix] = MatchEqualEnds(old_lines, new_lines);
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

  // Line starts of the old text (one past the last line at the end), so
  // that only the lines near the edits are visited while rendering.
  std::vector<size_t> starts;
  for (size_t at = 0; at < old_text.size();) {
    starts.push_back(at);
    size_t next = old_text.find('\n', at);
    at = next == std::string_view::npos ? old_text.size() : next + 1;
  }
  starts.push_back(old_text.size());
  const size_t old_lines = starts.size() - 1;
  auto line_of = [&](size_t offset) {
    return static_cast<size_t>(std::ranges::lower_bound(starts, offset) - starts.begin());
  };
  auto old_line = [&](size_t index) {
    return old_text.substr(starts[index], starts[index + 1] - starts[index]);
  };

  struct Span {
    size_t Begin;  // first old line replaced
    size_t End;    // one past the last
    std::vector<std::string_view> Added;
  };
  std::vector<Span> spans;
  spans.reserve(edits.size());
  for (const LineEdit& edit : edits) {
    spans.push_back(
        {line_of(edit.OldBegin), line_of(edit.OldEnd), SplitLinesKeepEnds(edit.NewText)});
  }

  std::string out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
  const size_t span = static_cast<size_t>(std::max(context, 0));
  // New lines minus old lines of the edits before the current hunk.
  ptrdiff_t shift = 0;
  for (size_t first = 0; first < spans.size();) {
    // Edits whose gap of unchanged lines is at most twice the context share
    // a hunk.
    size_t last = first;
    while (last + 1 < spans.size() && spans[last + 1].Begin - spans[last].End <= 2 * span) ++last;
    size_t begin = spans[first].Begin >= span ? spans[first].Begin - span : 0;
    size_t end = std::min(old_lines, spans[last].End + span);
    ptrdiff_t growth = 0;
    for (size_t i = first; i <= last; ++i) {
      growth += static_cast<ptrdiff_t>(spans[i].Added.size()) -
                static_cast<ptrdiff_t>(spans[i].End - spans[i].Begin);
    }
    size_t old_count = end - begin;
    size_t new_count = static_cast<size_t>(static_cast<ptrdiff_t>(old_count) + growth);
    size_t new_begin = static_cast<size_t>(static_cast<ptrdiff_t>(begin) + shift);
    out += fmt::format("@@ -{} +{} @@\n", HunkRange(begin + 1, old_count),
                       HunkRange(new_begin + 1, new_count));
    size_t cursor = begin;
    for (size_t i = first; i <= last; ++i) {
      for (; cursor < spans[i].Begin; ++cursor) AppendLine(out, ' ', old_line(cursor));
      for (; cursor < spans[i].End; ++cursor) AppendLine(out, '-', old_line(cursor));
      for (std::string_view added : spans[i].Added) AppendLine(out, '+', added);
    }
    for (; cursor < end; ++cursor) AppendLine(out, ' ', old_line(cursor));
    shift += growth;
    first = last + 1;
  }
  return out;
}

}  // namespace quillmar::diff
