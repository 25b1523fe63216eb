#include "base/utf8.h"

namespace quillmar::base {

namespace {

// Length of the ASCII prefix, checked eight bytes at a time.
size_t AsciiPrefix(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i + 8 <= n) {
    unsigned char block = 0;
    for (size_t k = 0; k < 8; ++k) block |= static_cast<unsigned char>(text[i + k]);
    if (block & 0x80) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t EncodeRune(char32_t rune, char* out) {
  if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out[0] = static_cast<char>(rune);
    return 1;
  }
  if (rune < 0x800) {
    out[0] = static_cast<char>(0xC0 | (rune >> 6));
    out[1] = static_cast<char>(0x80 | (rune & 0x3F));
    return 2;
  }
  if (rune < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (rune >> 12));
    out[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (rune & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (rune >> 18));
  out[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (rune & 0x3F));
  return 4;
}

void AppendRune(std::string& out, char32_t rune) {
  char bytes[4];
  out.append(bytes, EncodeRune(rune, bytes));
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    i += AsciiPrefix(text.substr(i));
    if (i == text.size()) break;
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.Invalid()) return false;
    i += r.Size;
  }
  return true;
}

namespace {

// Copies text, writing replacement for each invalid byte, or once for each run
// of them when per_run is set.
std::string ReplaceInvalid(std::string_view text, std::string_view replacement, bool per_run) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  bool in_invalid_run = false;
  while (i < text.size()) {
    const size_t ascii = AsciiPrefix(text.substr(i));
    if (ascii > 0) {
      out.append(text.substr(i, ascii));
      i += ascii;
      in_invalid_run = false;
      continue;
    }
    const DecodedRune r = DecodeRune(text.substr(i));
    if (r.Invalid()) {
      if (!per_run || !in_invalid_run) out.append(replacement);
      in_invalid_run = true;
    } else {
      out.append(text.substr(i, r.Size));
      in_invalid_run = false;
    }
    i += r.Size;
  }
  return out;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  return ReplaceInvalid(text, "\xEF\xBF\xBD", /*per_run=*/false);
}

std::string ToValidUtf8(std::string_view text, std::string_view replacement) {
  if (IsValidUtf8(text)) return std::string(text);
  return ReplaceInvalid(text, replacement, /*per_run=*/true);
}

}  // namespace quillmar::base
