// The one reader of JSON string tokens. The tree parser's front end, the
// stream cursor and the event-log decoders all take strings apart with it,
// so that they agree byte for byte on what a string holds and where it ends:
// the scan for a run of plain bytes (sixteen at a time), one escape at a
// time, and the strict UTF-8 check of base/utf8.h.
//
// Readers differ only in what they do with text the tree parser repairs (a
// lone surrogate escape, a byte that is not UTF-8, both read as U+FFFD): a
// decoder that must give exactly the tree's answer or none refuses them,
// one that stands in for the tree replaces them as it does.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillmar::base {

namespace detail {

#if defined(__SSE2__)
// One bit per byte of x that is not plain (see JsonPlainRun).
template <bool kStopAtHtml>
[[gnu::always_inline]] inline unsigned JsonSpecialMask(__m128i x) {
  // As signed bytes, those below 0x20 are the control bytes and every
  // byte of 0x80 and above.
  __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  if constexpr (kStopAtHtml) {
    special =
        _mm_or_si128(special, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                                           _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('>')))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

template <bool kStopAtHtml>
[[gnu::always_inline]] inline bool JsonPlainByte(char byte) {
  const auto c = static_cast<unsigned char>(byte);
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  if constexpr (kStopAtHtml) {
    if (c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

}  // namespace detail

// How many of the n bytes from p on are plain string bytes: printable ASCII
// other than the quote and the backslash, and with kStopAtHtml other than
// "<", ">" and "&" too (which the writer escapes, so a reader that checks
// for its own output wants to see them). The before bytes ahead of p may be
// read too: the last sixteen bytes are then checked with one load that ends
// at p + n.
template <bool kStopAtHtml = false>
[[gnu::always_inline]] inline size_t JsonPlainRun(const char* p, size_t n, size_t before = 0) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = detail::JsonSpecialMask<kStopAtHtml>(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
  if (i < n && before + n >= 16) {
    // The bytes left, the last of sixteen that end at p + n.
    const unsigned mask = detail::JsonSpecialMask<kStopAtHtml>(
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >>
                          (16 - (n - i));
    return mask != 0 ? i + static_cast<size_t>(std::countr_zero(mask)) : n;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // The high bit of each byte of x that equals c (exact for bytes below
  // 0x80; bytes of 0x80 and above stop the run anyway).
  auto equal = [](uint64_t x, char c) {
    const uint64_t y = x ^ (kOnes * static_cast<unsigned char>(c));
    return (y - kOnes) & ~y;
  };
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    // A byte below 0x20, a quote, a backslash or one of 0x80 and above.
    uint64_t special = ((x - kOnes * 0x20) & ~x) | equal(x, '"') | equal(x, '\\') | x;
    if constexpr (kStopAtHtml) special |= equal(x, '<') | equal(x, '>') | equal(x, '&');
    if ((special & kHigh) != 0) break;
  }
  while (i < n && detail::JsonPlainByte<kStopAtHtml>(p[i])) ++i;
  return i;
}

// JsonPlainRun that copies the run to out as it scans, for a reader that
// decodes into a buffer of its own: one pass over the bytes instead of a
// scan and a copy. Sixteen bytes are copied at a time, so bytes past the
// run may be written too: out must have room for n bytes.
template <bool kStopAtHtml = false>
[[gnu::always_inline]] inline size_t JsonPlainRunCopy(const char* p, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    const unsigned mask = detail::JsonSpecialMask<kStopAtHtml>(x);
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < n && detail::JsonPlainByte<kStopAtHtml>(p[i]); ++i) out[i] = p[i];
  return i;
}

// Why a string token is not well-formed JSON, or text the tree parser only
// takes after repairing it.
enum class JsonStringFault : uint8_t {
  kNone,
  kTruncated,      // the text ends inside the string
  kControl,        // a raw byte below 0x20
  kBadEscape,      // a backslash not followed by one of the escapes
  kLoneSurrogate,  // a \u escape of half a surrogate pair, alone
  kBadUtf8,        // a byte that does not start a well-formed UTF-8 sequence
};

// One escape sequence read.
struct JsonEscape {
  // The character; kRuneError for a lone surrogate.
  char32_t Rune = 0;
  // The bytes taken, the backslash included; on a fault other than a lone
  // surrogate, the offset of the byte at fault (the end for kTruncated).
  size_t Size = 0;
  JsonStringFault Fault = JsonStringFault::kNone;
  // A \u escape written with an upper-case hex digit (the writer uses
  // lower case).
  bool UpperHex = false;
};

namespace detail {

// The four hex digits at text[at]; false with the fault set in escape.
[[gnu::always_inline]] inline bool JsonHex4(std::string_view text, size_t escape_start, size_t at,
                                            uint32_t& value, JsonEscape& escape) {
  value = 0;
  for (size_t k = at; k < at + 4; ++k) {
    if (k >= text.size()) {
      escape.Fault = JsonStringFault::kTruncated;
      escape.Size = text.size() - escape_start;
      return false;
    }
    const char c = text[k];
    const int digit = AsciiHexValue(c);
    if (digit < 0) {
      escape.Fault = JsonStringFault::kBadEscape;
      escape.Size = k - escape_start;
      return false;
    }
    if (c >= 'A' && c <= 'F') escape.UpperHex = true;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

JsonEscape ReadJsonUnicodeEscape(std::string_view text, size_t pos);

}  // namespace detail

// Reads the escape whose backslash is at text[pos]. A surrogate pair
// written as two \u escapes is one character. A lone surrogate (a low one,
// or a high one not followed by a low one) takes its own six bytes, so a
// reader that accepts it as U+FFFD goes on with whatever follows.
[[gnu::always_inline]] inline JsonEscape ReadJsonEscape(std::string_view text, size_t pos) {
  JsonEscape escape;
  if (pos + 1 >= text.size()) {
    escape.Fault = JsonStringFault::kTruncated;
    escape.Size = text.size() - pos;
    return escape;
  }
  escape.Size = 2;
  switch (text[pos + 1]) {
    case '"':
    case '\\':
    case '/':
      escape.Rune = static_cast<unsigned char>(text[pos + 1]);
      return escape;
    case 'b':
      escape.Rune = '\b';
      return escape;
    case 'f':
      escape.Rune = '\f';
      return escape;
    case 'n':
      escape.Rune = '\n';
      return escape;
    case 'r':
      escape.Rune = '\r';
      return escape;
    case 't':
      escape.Rune = '\t';
      return escape;
    case 'u':
      return detail::ReadJsonUnicodeEscape(text, pos);
    default:
      escape.Fault = JsonStringFault::kBadEscape;
      escape.Size = 1;
      return escape;
  }
}

// How a reader takes the text the tree parser repairs.
enum class JsonRepair : bool {
  kRefuse,   // a lone surrogate or a byte that is not UTF-8 is a fault
  kReplace,  // each becomes U+FFFD, as the tree parser reads it
};

// Where a string read ended.
struct JsonStringEnd {
  // Just past the closing quote; on a fault, the offset of the byte at fault.
  size_t Pos = 0;
  JsonStringFault Fault = JsonStringFault::kNone;
};

// Reads a string token from text[pos] on, pos being just past the opening
// quote or anywhere inside the string after a whole character, and
// appends what it holds to *out when out is not null (else only checks it).
JsonStringEnd ReadJsonString(std::string_view text, size_t pos, std::string* out,
                             JsonRepair repair = JsonRepair::kRefuse);

}  // namespace quillmar::base
