#include "provider/json_cursor.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmar::provider {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string may hold as they are: printable ASCII other than the quote
// and the backslash.
bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// How many bytes from p on are plain, sixteen or eight at a time where it
// can.
size_t PlainRun(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, those below 0x20 are the control bytes and every
    // byte of 0x80 and above.
    __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(x, space),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A byte below 0x20, a quote, a backslash or one of 0x80 and above.
    uint64_t control = (x - kOnes * 0x20) & ~x;
    uint64_t quote = x ^ (kOnes * '"');
    uint64_t backslash = x ^ (kOnes * '\\');
    uint64_t special =
        control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | x;
    if ((special & kHigh) != 0) break;
  }
  while (i < n && IsPlain(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

bool JsonCursor::Expect(char c) {
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return Fail();
}

bool JsonCursor::Literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return Fail();
  pos_ += word.size();
  return true;
}

bool JsonCursor::Number(bool need_int, int64_t* out) {
  size_t start = pos_;
  bool negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail();
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
  size_t int_end = pos_;
  bool fraction = false;
  bool exponent = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    fraction = true;
    ++pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail();
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    exponent = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return Fail();
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
  }
  if (!need_int) return true;
  // 18 digits always fit; longer integers are left to the tree decoder.
  size_t digits = int_end - start - (negative ? 1 : 0);
  if (fraction || exponent || digits > 18) return Fail();
  int64_t value = 0;
  for (size_t i = int_end - digits; i < int_end; ++i) value = value * 10 + (text_[i] - '0');
  *out = negative ? -value : value;
  return true;
}

bool JsonCursor::ScanString(std::string* out) {
  ++pos_;  // the opening quote
  while (true) {
    size_t run = pos_ + PlainRun(text_.data() + pos_, text_.size() - pos_);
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
            int digit = HexValue(text_[pos_ + i]);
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
        if (out != nullptr) AppendUtf8(*out, cp);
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

bool JsonCursor::Null() {
  if (failed_) return false;
  SkipSpace();
  if (!Literal("null")) return false;
  Took();
  return true;
}

bool JsonCursor::String(std::string& out) {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return Fail();
  out.clear();
  if (!ScanString(&out)) return false;
  Took();
  return true;
}

bool JsonCursor::Int(int64_t& out) {
  if (failed_) return false;
  SkipSpace();
  if (!Number(true, &out)) return false;
  Took();
  return true;
}

bool JsonCursor::Skip() {
  if (failed_ || !SkipValue()) return false;
  Took();
  return true;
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

bool JsonCursor::BeginObject() {
  if (failed_) return false;
  SkipSpace();
  if (!Expect('{')) return false;
  last_ = kOpenObject;
  return true;
}

bool JsonCursor::NextMember(std::string_view& key) {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return Fail();
  if (last_ == kOpenObject || last_ == kValue) {
    if (text_[pos_] == '}') {
      ++pos_;
      Took();
      return false;
    }
    if (last_ == kValue) {
      if (text_[pos_] != ',') return Fail();
      ++pos_;
      SkipSpace();
    }
  } else {
    return Fail();
  }
  if (pos_ >= text_.size() || text_[pos_] != '"') return Fail();
  // Most keys are plain: a view into the text; others are unescaped.
  size_t end = pos_ + 1 + PlainRun(text_.data() + pos_ + 1, text_.size() - pos_ - 1);
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
  } else {
    key_.clear();
    if (!ScanString(&key_)) return false;
    key = key_;
  }
  SkipSpace();
  if (!Expect(':')) return false;
  last_ = kColon;
  return true;
}

bool JsonCursor::BeginArray() {
  if (failed_) return false;
  SkipSpace();
  if (!Expect('[')) return false;
  last_ = kOpenArray;
  return true;
}

bool JsonCursor::NextElement() {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return Fail();
  if (last_ != kOpenArray && last_ != kValue) return Fail();
  if (text_[pos_] == ']') {
    ++pos_;
    Took();
    return false;
  }
  if (last_ == kValue) {
    if (text_[pos_] != ',') return Fail();
    ++pos_;
  }
  last_ = kValue;  // the element itself is taken next
  return true;
}

bool JsonCursor::AtEnd() {
  if (failed_) return false;
  SkipSpace();
  return pos_ == text_.size();
}

}  // namespace quillmar::provider
