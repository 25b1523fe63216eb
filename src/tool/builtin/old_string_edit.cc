#include "tool/builtin/old_string_edit.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::tool::builtin {
namespace {

using base::ReplaceAll;
using detail::EditRange;

constexpr std::string_view kArrow = "→";
constexpr size_t kSampleLimit = 896;

struct LineSegment {
  std::string_view Raw;  // with its line feed, if any
  size_t Start = 0;
  size_t End = 0;
};

struct FuzzyMode {
  bool StripOldReadPrefixes = false;
  bool TrimTrailing = false;
  bool ExpandTabs = false;
};

std::vector<LineSegment> Segments(std::string_view text) {
  std::vector<LineSegment> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back({text.substr(start, end - start), start, end});
    start = end;
  }
  return out;
}

std::string ExpandTabs(std::string_view text) { return ReplaceAll(text, "\t", "    "); }

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int CountExact(std::string_view content, std::string_view old) {
  if (old.empty()) return 0;
  int n = 0;
  for (size_t at = content.find(old); at != std::string_view::npos;
       at = content.find(old, at + old.size())) {
    ++n;
  }
  return n;
}

// old and new in the CRLF form when only that form occurs in content.
void MatchLineEndings(std::string_view content, std::string& old, std::string& neu) {
  if (content.find(old) != std::string_view::npos) return;
  if (content.find("\r\n") == std::string_view::npos) return;
  std::string crlf = detail::ToCrlf(old);
  if (content.find(crlf) == std::string_view::npos) return;
  old = std::move(crlf);
  neu = detail::ToCrlf(neu);
}

std::string MatchReplacementLineEndings(std::string_view content, std::string_view text) {
  if (content.find("\r\n") != std::string_view::npos) return detail::ToCrlf(text);
  return std::string(text);
}

std::string NormalizeFuzzyLine(std::string_view line, bool keep_lf, const FuzzyMode& mode,
                               bool strip) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (strip) line = detail::StripReadFileLinePrefix(line);
  if (mode.TrimTrailing) line = TrimTrailingBlanks(line);
  std::string out = mode.ExpandTabs ? ExpandTabs(line) : std::string(line);
  if (keep_lf) out += '\n';
  return out;
}

bool HasReadFilePrefix(std::string_view line) {
  return detail::StripReadFileLinePrefix(line).size() != line.size();
}

size_t FuzzyWindowEnd(const LineSegment& content, const LineSegment& old) {
  if (old.Raw.ends_with('\n')) return content.End;
  if (!content.Raw.ends_with('\n')) return content.End;
  if (content.Raw == "\n") return content.End - 1;
  if (content.Raw.ends_with("\r\n")) return content.End - 2;
  return content.End - 1;
}

std::string ReplaceEditRanges(std::string_view content, const std::vector<EditRange>& ranges,
                              std::string_view replacement) {
  std::string out(content);
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    out.replace(it->Start, it->End - it->Start, replacement);
  }
  return out;
}

std::string MatchedRangeSample(std::string_view content, std::string_view old,
                               const std::vector<EditRange>& ranges) {
  if (ranges.empty() || ranges[0].End > content.size() || ranges[0].Start > ranges[0].End) {
    return std::string(old);
  }
  std::string_view first = content.substr(ranges[0].Start, ranges[0].End - ranges[0].Start);
  if (first.size() <= kSampleLimit) return std::string(first);
  return ClipUtf8HeadTail(first, kSampleLimit, kSpanTruncatedMark);
}

std::string_view FirstSegmentText(std::string_view text) {
  size_t nl = text.find('\n');
  return nl == std::string_view::npos ? text : text.substr(0, nl);
}

// The 1-based number and text of the content line sharing the longest
// beginning (at least three bytes) with old's first line.
std::optional<std::pair<int, std::string>> NearestContentLine(std::string_view old,
                                                              std::string_view content) {
  std::string key(base::TrimSpace(
      ExpandTabs(TrimTrailingBlanks(detail::StripReadFileLinePrefix(FirstSegmentText(old))))));
  if (key.empty()) return std::nullopt;
  size_t best = 0;
  int best_line = 0;
  std::string best_text;
  int number = 0;
  for (const auto& seg : Segments(content)) {
    ++number;
    std::string_view raw = seg.Raw;
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    std::string line(base::TrimSpace(ExpandTabs(raw)));
    size_t common = 0;
    while (common < line.size() && common < key.size() && line[common] == key[common]) ++common;
    if (common > best) {
      best = common;
      best_line = number;
      best_text = std::string(raw);
    }
  }
  if (best < 3) return std::nullopt;
  return std::make_pair(best_line, best_text);
}

std::string OldStringNotFoundHint(std::string_view old, std::string_view content) {
  if (content.find("\r\n") == std::string_view::npos) {
    return " Re-read the current file before retrying; if several related edits target the same "
           "area, combine the final replacements in one multi_edit call.";
  }
  std::string lf_content = ReplaceAll(content, "\r\n", "\n");
  std::string lf_old = ReplaceAll(old, "\r\n", "\n");
  if (lf_content.find(lf_old) != std::string::npos) {
    return " The target file uses CRLF line endings; edit_file/multi_edit normally normalize "
           "LF-only old_string for CRLF files, so this is likely stale context. Re-read the "
           "current file before retrying.";
  }
  return " The target file uses CRLF line endings, but edit_file/multi_edit already tolerate "
         "LF-only old_string for CRLF files; check for stale, incomplete, or non-unique context "
         "before retrying.";
}

std::string FirstNonEmptyLine(std::string_view text) {
  for (const auto& seg : Segments(text)) {
    std::string_view t = base::TrimSpace(seg.Raw);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::string OldStringMatchLineSummary(std::string_view old, std::string_view content) {
  std::string key = FirstNonEmptyLine(old);
  if (key.empty()) return {};
  std::vector<int> lines;
  int number = 0;
  for (const auto& seg : Segments(content)) {
    ++number;
    std::string_view raw = seg.Raw;
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.find(key) != std::string_view::npos) lines.push_back(number);
  }
  if (lines.empty()) return {};
  std::string out = "; matching lines include ";
  for (size_t i = 0; i < lines.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(lines[i]);
  }
  if (lines.size() > 5) out += ", ...";
  return out;
}

}  // namespace

namespace detail {

std::string ToCrlf(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\n", "\r\n");
}

std::string_view StripReadFileLinePrefix(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t digits = i;
  while (i < line.size() && base::IsAsciiDigit(line[i])) ++i;
  if (i == digits || !line.substr(i).starts_with(kArrow)) return line;
  return line.substr(i + kArrow.size());
}

std::vector<EditRange> FuzzyEditRanges(std::string_view content, std::string_view old) {
  if (content.empty() || old.empty()) return {};
  auto content_segs = Segments(content);
  auto old_segs = Segments(old);
  if (old_segs.size() > content_segs.size()) return {};
  bool all_prefixed = std::all_of(old_segs.begin(), old_segs.end(), [](const LineSegment& s) {
    std::string_view raw = s.Raw;
    if (raw.ends_with('\n')) raw.remove_suffix(1);
    return HasReadFilePrefix(raw);
  });
  std::vector<FuzzyMode> modes = {{false, true, false}, {false, true, true}};
  if (all_prefixed) {
    modes.push_back({true, true, false});
    modes.push_back({true, true, true});
  }
  const size_t n = old_segs.size();
  for (const auto& mode : modes) {
    std::vector<std::string> norm_old;
    for (const auto& s : old_segs) {
      norm_old.push_back(
          NormalizeFuzzyLine(s.Raw, s.Raw.ends_with('\n'), mode, mode.StripOldReadPrefixes));
    }
    std::vector<EditRange> ranges;
    size_t k = 0;
    while (k + n <= content_segs.size()) {
      bool match = true;
      for (size_t i = 0; i < n && match; ++i) {
        bool old_lf = old_segs[i].Raw.ends_with('\n');
        const auto& c = content_segs[k + i];
        if (old_lf && !c.Raw.ends_with('\n')) {
          match = false;
          break;
        }
        match = NormalizeFuzzyLine(c.Raw, old_lf, mode, false) == norm_old[i];
      }
      if (match) {
        ranges.push_back(
            {content_segs[k].Start, FuzzyWindowEnd(content_segs[k + n - 1], old_segs[n - 1])});
        k += n;
      } else {
        ++k;
      }
    }
    if (!ranges.empty()) return ranges;
  }
  return {};
}

}  // namespace detail

OldStringEdit ApplyOldStringEdit(std::string_view content, std::string_view old_string,
                                 std::string_view new_string, bool replace_all) {
  std::string old(old_string);
  std::string neu(new_string);
  MatchLineEndings(content, old, neu);
  OldStringEdit out;
  out.Text = std::string(content);
  const int exact = CountExact(content, old);
  auto fuzzy_replace = [&](const std::vector<EditRange>& ranges) {
    std::string replacement = MatchReplacementLineEndings(content, new_string);
    out.Text = ReplaceEditRanges(content, ranges, replacement);
    out.Replaced = out.Matches = static_cast<int>(ranges.size());
    out.Fuzzy = true;
    out.Receipt = {MatchedRangeSample(content, old, ranges), replacement, out.Replaced, true};
  };
  if (replace_all) {
    if (exact > 0) {
      out.Text = ReplaceAll(content, old, neu);
      out.Replaced = out.Matches = exact;
      out.Receipt = {old, neu, exact, false};
      return out;
    }
    auto ranges = detail::FuzzyEditRanges(content, old);
    if (!ranges.empty()) fuzzy_replace(ranges);
    return out;
  }
  if (exact == 1) {
    size_t at = content.find(old);
    out.Text.replace(at, old.size(), neu);
    out.Replaced = out.Matches = 1;
    out.Receipt = {old, neu, 1, false};
    return out;
  }
  if (exact > 1) {
    out.Matches = exact;
    return out;
  }
  auto ranges = detail::FuzzyEditRanges(content, old);
  if (ranges.size() == 1) {
    fuzzy_replace(ranges);
  } else {
    out.Matches = static_cast<int>(ranges.size());
  }
  return out;
}

base::Error OldStringNotFoundError(std::string_view path, std::string_view old_string,
                                   std::string_view content) {
  std::string hint = OldStringNotFoundHint(old_string, content);
  if (auto nearest = NearestContentLine(old_string, content)) {
    return base::Errorf("old_string not found in {} (nearest line {}: {}).{}", path, nearest->first,
                        base::Quote(nearest->second), hint);
  }
  return base::Errorf("old_string not found in {}.{}", path, hint);
}

base::Error OldStringNotUniqueError(std::string_view path, std::string_view old_string,
                                    std::string_view content, int matches,
                                    bool suggest_replace_all) {
  std::string summary = OldStringMatchLineSummary(old_string, content);
  if (suggest_replace_all) {
    return base::Errorf(
        "old_string is not unique in {} ({} matches){}; add nearby unique code, not just repeated "
        "separator lines, or set replace_all if every match should change",
        path, matches, summary);
  }
  return base::Errorf(
      "old_string is not unique in {} ({} matches){}; add nearby unique code, not just repeated "
      "separator lines",
      path, matches, summary);
}

}  // namespace quillmar::tool::builtin
