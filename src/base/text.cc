#include "base/text.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillmar::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  if (rune == '"' || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (IsPrint(rune)) {
    AppendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
}

}  // namespace

bool IsPrint(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune > kMaxRune) return false;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.Invalid()) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else {
      AppendEscapedRune(out, r.Rune);
    }
    i += r.Size;
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // An ASCII byte is a character of its own: most text is trimmed without
  // decoding.
  auto ascii_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  size_t start = 0;
  while (start < text.size()) {
    if (static_cast<unsigned char>(text[start]) < 0x80) {
      if (!ascii_space(text[start])) break;
      ++start;
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(start));
    if (r.Invalid() || !IsSpace(r.Rune)) break;
    start += r.Size;
  }
  text.remove_prefix(start);
  // Walk back to the start of the last character; a stray continuation byte
  // is an invalid byte of its own and stops the trim.
  size_t end = text.size();
  while (end > 0) {
    if (static_cast<unsigned char>(text[end - 1]) < 0x80) {
      if (!ascii_space(text[end - 1])) break;
      --end;
      continue;
    }
    size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 &&
           (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    const DecodedRune r = DecodeRune(text.substr(begin, end - begin));
    if (r.Invalid() || begin + r.Size != end) {
      break;
    }
    if (!IsSpace(r.Rune)) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t at = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const DecodedRune r = DecodeRune(text.substr(i));
    const bool space = !r.Invalid() && IsSpace(r.Rune);
    if (space && word_start != std::string_view::npos) {
      fields.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += r.Size;
  }
  if (word_start != std::string_view::npos) fields.push_back(text.substr(word_start));
  return fields;
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += ToAsciiLower(static_cast<char>(c));
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(i));
    AppendRune(out, r.Invalid() ? kRuneError
                                : static_cast<char32_t>(
                                      utf8proc_tolower(static_cast<utf8proc_int32_t>(r.Rune))));
    i += r.Size;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

namespace {

struct ShortestDigits {
  bool Negative;
  std::string Digits;  // no leading or trailing zeros, except "0" for zero
  int Exponent;        // value = d.ddd x 10^exponent
};

ShortestDigits Shortest(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  ShortestDigits out{false, {}, 0};
  if (text.front() == '-') {
    out.Negative = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.Digits += c;
  }
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                  out.Exponent);
  return out;
}

}  // namespace

std::string FormatShortestFloat(double value, bool exponent_form) {
  if (exponent_form) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    return std::string(buffer, result.ptr);
  }
  // Plain decimal from the shortest digits; the library's own fixed form
  // prints the exact binary value of large numbers instead of padding the
  // shortest digits with zeros.
  const ShortestDigits d = Shortest(value);
  std::string out = d.Negative ? "-" : "";
  const int count = static_cast<int>(d.Digits.size());
  if (d.Exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.Exponent - 1), '0');
    out += d.Digits;
  } else if (count <= d.Exponent + 1) {
    out += d.Digits;
    out.append(static_cast<size_t>(d.Exponent + 1 - count), '0');
  } else {
    out.append(d.Digits, 0, static_cast<size_t>(d.Exponent + 1));
    out += '.';
    out.append(d.Digits, static_cast<size_t>(d.Exponent + 1));
  }
  return out;
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const int exponent = value == 0 ? 0 : Shortest(value).Exponent;
  return FormatShortestFloat(value, exponent < -4 || exponent >= 6);
}

}  // namespace quillmar::base
