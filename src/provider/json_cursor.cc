#include "provider/json_cursor.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillmar::provider {

namespace {

// Length of the well-formed UTF-8 sequence at text[pos] (a lead byte of
// 0x80 or more), or 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100;
  };
  auto cont = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    unsigned b = byte(i);
    return b >= low && b <= high;
  };
  unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
    return cont(1) && cont(2) ? 3 : 0;
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

bool JsonCursor::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return Fail();
  pos_ += word.size();
  return true;
}

bool JsonCursor::ScanStringRest(std::string* out) {
  while (true) {
    size_t run = pos_ + detail::JsonPlainRun(text_.data() + pos_, text_.size() - pos_, pos_);
    if (out != nullptr) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return Fail();
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      size_t length = Utf8Length(text_, pos_);
      if (length == 0) return Fail();
      if (out != nullptr) out->append(text_.data() + pos_, length);
      pos_ += length;
      continue;
    }
    // A backslash.
    if (++pos_ >= text_.size()) return Fail();
    char escape = text_[pos_++];
    char plain = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        plain = escape;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        auto hex4 = [&](uint32_t& value) {
          if (pos_ + 4 > text_.size()) return false;
          value = 0;
          for (int i = 0; i < 4; ++i) {
            int digit = base::AsciiHexValue(text_[pos_ + i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<uint32_t>(digit);
          }
          pos_ += 4;
          return true;
        };
        uint32_t cp = 0;
        if (!hex4(cp)) return Fail();
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return Fail();
          pos_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) base::AppendRune(*out, cp);
        continue;
      }
      default:
        return Fail();
    }
    if (out != nullptr) out->push_back(plain);
  }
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
