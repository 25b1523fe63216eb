// ASCII character classes, case mapping, trimming and case-insensitive
// comparison for protocol words, header names, command names and settings.
// They never consult the C locale and leave every byte >= 0x80 alone, so
// UTF-8 text passes through unchanged; the Unicode-aware helpers are in text.h.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::base {

// Space, \t, \n, \v, \f and \r.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The control bytes 0x00-0x1f and 0x7f.
constexpr bool IsAsciiControl(char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }
// Printable: space to "~"; graphic: the same without the space.
constexpr bool IsAsciiPrint(char c) { return c >= 0x20 && c < 0x7f; }
constexpr bool IsAsciiGraph(char c) { return c > 0x20 && c < 0x7f; }
// Graphic and neither a letter nor a digit.
constexpr bool IsAsciiPunct(char c) { return IsAsciiGraph(c) && !IsAsciiAlnum(c); }

// The value of hex digit c, or -1 when c is none.
constexpr int AsciiHexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// c with A-Z (or a-z) mapped to the other case; every other byte as is.
constexpr char ToAsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c + 32) : c; }
constexpr char ToAsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 32) : c; }

// text with its ASCII letters in lower (upper) case.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// text without leading and trailing ASCII white space; a view into text.
std::string_view TrimAsciiSpace(std::string_view text);

// Equality, prefix and suffix tests that ignore the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);
bool StartsWithFoldAscii(std::string_view text, std::string_view prefix);
bool EndsWithFoldAscii(std::string_view text, std::string_view suffix);

}  // namespace quillmar::base
