// UTF-8 decoding with one fixed rule for broken input, shared by the JSON
// writer, Quote and the text helpers: every byte that does not start a
// complete, shortest-form encoding of a scalar value is one invalid byte on
// its own, and decoding resumes at the byte after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::base {

// U+FFFD, the stand-in for bytes that are not valid UTF-8.
inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t Rune;
  size_t Size;  // bytes consumed: 1 to 4; 0 only for empty input
  // An invalid byte decodes as {kRuneError, 1}; an encoded U+FFFD has size 3.
  bool Invalid() const { return Rune == kRuneError && Size == 1; }
};

// Decodes the first character of text. Empty text gives {kRuneError, 0}.
// Inline: the JSON readers call it once per character of non-ASCII text.
[[gnu::always_inline]] inline DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune kInvalid{kRuneError, 1};
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (b0 < 0xC2 || b0 > 0xF4) return kInvalid;
  if (b0 < 0xE0) {
    if (n < 2 || !continuation(s[1])) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (s[1] & 0x3F)), 2};
  }
  // The second byte's range excludes overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 == 0xE0) low = 0xA0;
  if (b0 == 0xED) high = 0x9F;
  if (b0 == 0xF0) low = 0x90;
  if (b0 == 0xF4) high = 0x8F;
  if (n < 2 || s[1] < low || s[1] > high) return kInvalid;
  if (n < 3 || !continuation(s[2])) return kInvalid;
  if (b0 < 0xF0) {
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F)), 3};
  }
  if (n < 4 || !continuation(s[3])) return kInvalid;
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 |
                                (s[3] & 0x3F)),
          4};
}

// Appends the UTF-8 form of rune; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t rune);
// The same written at out, which has room for 4 bytes; returns how many
// were written.
size_t EncodeRune(char32_t rune, char* out);

// True when the whole text is valid UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

// Each invalid byte becomes U+FFFD; valid text comes back unchanged.
std::string SanitizeUtf8(std::string_view text);

// Each run of invalid bytes becomes one copy of replacement (which may be
// empty to drop them).
std::string ToValidUtf8(std::string_view text, std::string_view replacement);

}  // namespace quillmar::base
