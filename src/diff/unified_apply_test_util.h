// Applies a unified diff as a patch program would, for tests that check a
// rendered diff against the texts it came from.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "diff/line_edits.h"

namespace quillmar::diff::testing {

// The new text, or none when the diff does not apply to old_text exactly
// (a context or removed line differs, a hunk header lies, lines are left
// over).
inline std::optional<std::string> ApplyUnified(std::string_view old_text, std::string_view diff) {
  std::vector<std::string_view> old_lines = SplitLinesKeepEnds(old_text);
  std::vector<std::string_view> lines = SplitLinesKeepEnds(diff);
  if (diff.empty()) return std::string(old_text);
  if (lines.size() < 2 || !lines[0].starts_with("--- ") || !lines[1].starts_with("+++ ")) {
    return std::nullopt;
  }
  auto read_range = [](std::string_view text, size_t& start, size_t& count) {
    size_t comma = text.find(',');
    std::string_view first = text.substr(0, comma);
    if (std::from_chars(first.data(), first.data() + first.size(), start).ec != std::errc()) {
      return false;
    }
    count = 1;
    if (comma == std::string_view::npos) return true;
    std::string_view rest = text.substr(comma + 1);
    return std::from_chars(rest.data(), rest.data() + rest.size(), count).ec == std::errc();
  };
  std::string out;
  size_t next_old = 0;  // index of the next old line not yet copied
  size_t i = 2;
  while (i < lines.size()) {
    std::string_view header = lines[i];
    if (!header.starts_with("@@ -") || !header.ends_with(" @@\n")) return std::nullopt;
    std::string_view ranges = header.substr(4, header.size() - 8);
    size_t plus = ranges.find(" +");
    if (plus == std::string_view::npos) return std::nullopt;
    size_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    if (!read_range(ranges.substr(0, plus), old_start, old_count) ||
        !read_range(ranges.substr(plus + 2), new_start, new_count)) {
      return std::nullopt;
    }
    size_t hunk_begin = old_count == 0 ? old_start : old_start - 1;
    if (hunk_begin < next_old || hunk_begin > old_lines.size()) return std::nullopt;
    for (; next_old < hunk_begin; ++next_old) out += old_lines[next_old];
    ++i;
    size_t seen_old = 0, seen_new = 0;
    while (i < lines.size() && !lines[i].starts_with("@@ ")) {
      std::string_view line = lines[i++];
      if (line.empty()) return std::nullopt;
      char mark = line.front();
      std::string body(line.substr(1));
      if (i < lines.size() && lines[i] == "\\ No newline at end of file\n") {
        if (!body.ends_with('\n')) return std::nullopt;
        body.pop_back();
        ++i;
      }
      if (mark == ' ' || mark == '-') {
        if (next_old >= old_lines.size() || old_lines[next_old] != body) return std::nullopt;
        ++next_old;
        ++seen_old;
      }
      if (mark == ' ' || mark == '+') {
        out += body;
        ++seen_new;
      }
      if (mark != ' ' && mark != '-' && mark != '+') return std::nullopt;
    }
    if (seen_old != old_count || seen_new != new_count) return std::nullopt;
  }
  for (; next_old < old_lines.size(); ++next_old) out += old_lines[next_old];
  return out;
}

}  // namespace quillmar::diff::testing
