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
DecodedRune DecodeRune(std::string_view text);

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
