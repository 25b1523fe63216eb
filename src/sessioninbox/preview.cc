#include "sessioninbox/preview.h"

#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::sessioninbox {

std::string PreviewText(std::string_view text, int limit) {
  text = base::TrimSpace(text);
  if (text.empty()) return {};
  if (limit <= 0) limit = kDefaultPreviewLimit;
  std::string out;
  int count = 0;
  bool pending_space = false;
  while (!text.empty()) {
    base::DecodedRune rune = base::DecodeRune(text);
    text.remove_prefix(rune.Size);
    if (rune.Invalid()) continue;
    if (rune.Rune == ' ' || rune.Rune == '\t' || rune.Rune == '\n' || rune.Rune == '\r') {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      pending_space = false;
      out += ' ';
      if (++count >= limit) break;
    }
    base::AppendRune(out, rune.Rune);
    if (++count >= limit) {
      if (!text.empty()) out += "\u2026";
      break;
    }
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace quillmar::sessioninbox
