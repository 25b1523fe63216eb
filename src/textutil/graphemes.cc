#include "textutil/graphemes.h"

#include <utf8proc.h>

#include <vector>

#include "base/utf8.h"

namespace quillmar::textutil {

namespace {

// The byte length of the first cluster of text (0 for "").
size_t FirstGraphemeSize(std::string_view text) {
  if (text.empty()) return 0;
  base::DecodedRune first = base::DecodeRune(text);
  if (first.Invalid()) return 1;
  // The break state carries what the rules for flags (regional indicator
  // pairs) and emoji joined by ZWJ need to know of the cluster so far.
  utf8proc_int32_t state = 0;
  char32_t previous = first.Rune;
  size_t at = first.Size;
  while (at < text.size()) {
    base::DecodedRune next = base::DecodeRune(text.substr(at));
    if (next.Invalid()) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next.Rune), &state)) {
      break;
    }
    previous = next.Rune;
    at += next.Size;
  }
  return at;
}

// The ends (byte offsets) of the first clusters of text, at most limit of
// them: segmentation stops as soon as the caller knows enough.
std::vector<size_t> CollectGraphemes(std::string_view text, long limit) {
  std::vector<size_t> ends;
  size_t at = 0;
  while (at < text.size() && static_cast<long>(ends.size()) < limit) {
    at += FirstGraphemeSize(text.substr(at));
    ends.push_back(at);
  }
  return ends;
}

}  // namespace

long CountGraphemes(std::string_view text) {
  long count = 0;
  while (!text.empty()) {
    text.remove_prefix(FirstGraphemeSize(text));
    ++count;
  }
  return count;
}

std::string FitGraphemeBytes(std::string_view text, long budget) {
  if (budget <= 0) return "";
  size_t total = 0;
  while (total < text.size()) {
    size_t size = FirstGraphemeSize(text.substr(total));
    if (total > 0 && total + size > static_cast<size_t>(budget)) break;
    total += size;
    if (total >= static_cast<size_t>(budget)) break;
  }
  return std::string(text.substr(0, total));
}

std::string ClipGraphemes(std::string_view text, long max, std::string_view marker) {
  if (max <= 0) max = 1;
  std::vector<size_t> ends = CollectGraphemes(text, max + 1);
  if (static_cast<long>(ends.size()) <= max) return std::string(text);
  long keep = max - CountGraphemes(marker);
  if (keep <= 0) return std::string(text.substr(0, ends[0]));
  return std::string(text.substr(0, ends[keep - 1])) + std::string(marker);
}

std::string TruncateGraphemes(std::string_view text, long max, std::string_view suffix) {
  if (max < 0) max = 0;
  std::vector<size_t> ends = CollectGraphemes(text, max + 1);
  if (static_cast<long>(ends.size()) <= max) return std::string(text);
  size_t cut = max == 0 ? 0 : ends[max - 1];
  return std::string(text.substr(0, cut)) + std::string(suffix);
}

}  // namespace quillmar::textutil
