#include "provider/json_cursor.h"

#include <array>

namespace quillmar::provider {

bool JsonCursor::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return Fail();
  pos_ += word.size();
  return true;
}

bool JsonCursor::ScanStringRest(std::string* out) {
  // Text the tree decoder would repair is refused: the slow path then
  // decides what it reads as.
  const base::JsonStringEnd end = base::ReadJsonString(text_, pos_, out);
  if (end.Fault != base::JsonStringFault::kNone) return Fail();
  pos_ = end.Pos;
  return true;
}

bool JsonCursor::SkipValue() {
  // Open containers, innermost last: '{' or '['.
  std::array<char, kMaxDepth> open;  // only the first depth entries are read
  int depth = 0;
  while (true) {
    SkipSpace();
    if (pos_ >= text_.size()) return Fail();
    switch (text_[pos_]) {
      case '{':
      case '[': {
        char bracket = text_[pos_++];
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == (bracket == '{' ? '}' : ']')) {
          ++pos_;
          break;  // empty: a whole value
        }
        if (depth == kMaxDepth) return Fail();
        open[depth++] = bracket;
        if (bracket == '{') {
          if (pos_ >= text_.size() || text_[pos_] != '"' || !ScanString(nullptr)) return Fail();
          SkipSpace();
          if (!Expect(':')) return false;
        }
        continue;  // the first member's or element's value
      }
      case '"':
        if (!ScanString(nullptr)) return false;
        break;
      case 't':
        if (!Literal("true")) return false;
        break;
      case 'f':
        if (!Literal("false")) return false;
        break;
      case 'n':
        if (!Literal("null")) return false;
        break;
      default:
        if (!Number(false, nullptr)) return false;
    }
    // A whole value was taken: close what it ended, or go on to the next.
    while (true) {
      if (depth == 0) return true;
      SkipSpace();
      if (pos_ >= text_.size()) return Fail();
      char c = text_[pos_++];
      char top = open[depth - 1];
      if (c == (top == '{' ? '}' : ']')) {
        --depth;
        continue;
      }
      if (c != ',') return Fail();
      if (top == '{') {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != '"' || !ScanString(nullptr)) return Fail();
        SkipSpace();
        if (!Expect(':')) return false;
      }
      break;
    }
  }
}

bool JsonCursor::Raw(std::string_view& out) {
  if (failed_) return false;
  SkipSpace();
  size_t start = pos_;
  if (!SkipValue()) return false;
  out = text_.substr(start, pos_ - start);
  Took();
  return true;
}

}  // namespace quillmar::provider
