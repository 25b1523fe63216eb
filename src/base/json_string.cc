#include "base/json_string.h"

namespace quillmar::base {

namespace detail {

JsonEscape ReadJsonUnicodeEscape(std::string_view text, size_t pos) {
  JsonEscape escape;
  uint32_t unit = 0;
  if (!JsonHex4(text, pos, pos + 2, unit, escape)) return escape;
  escape.Size = 6;
  const bool high = unit >= 0xD800 && unit <= 0xDBFF;
  const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
  if (!high && !low) {
    escape.Rune = unit;
    return escape;
  }
  if (high && text.substr(pos + 6, 2) == "\\u") {
    // A failed second half leaves only the first taken: the reader meets
    // the second again as an escape of its own.
    JsonEscape second;
    uint32_t next = 0;
    if (JsonHex4(text, pos, pos + 8, next, second) && next >= 0xDC00 && next <= 0xDFFF) {
      escape.Rune = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      escape.Size = 12;
      escape.UpperHex = escape.UpperHex || second.UpperHex;
      return escape;
    }
  }
  escape.Rune = kRuneError;
  escape.Fault = JsonStringFault::kLoneSurrogate;
  return escape;
}

}  // namespace detail

JsonStringEnd ReadJsonString(std::string_view text, size_t pos, std::string* out,
                             JsonRepair repair) {
  const size_t n = text.size();
  while (true) {
    const size_t run = JsonPlainRun(text.data() + pos, n - pos, pos);
    if (out != nullptr) out->append(text.data() + pos, run);
    pos += run;
    if (pos >= n) return {n, JsonStringFault::kTruncated};
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') return {pos + 1, JsonStringFault::kNone};
    if (c < 0x20) return {pos, JsonStringFault::kControl};
    if (c >= 0x80) {
      const DecodedRune rune = DecodeRune(text.substr(pos));
      if (rune.Invalid()) {
        if (repair == JsonRepair::kRefuse) return {pos, JsonStringFault::kBadUtf8};
        if (out != nullptr) AppendRune(*out, kRuneError);
      } else if (out != nullptr) {
        out->append(text.data() + pos, rune.Size);
      }
      pos += rune.Size;
      continue;
    }
    const JsonEscape escape = ReadJsonEscape(text, pos);
    if (escape.Fault != JsonStringFault::kNone &&
        (escape.Fault != JsonStringFault::kLoneSurrogate || repair == JsonRepair::kRefuse)) {
      return {pos + (escape.Fault == JsonStringFault::kLoneSurrogate ? 0 : escape.Size),
              escape.Fault};
    }
    if (out != nullptr) {
      if (escape.Rune < 0x80) {
        out->push_back(static_cast<char>(escape.Rune));
      } else {
        AppendRune(*out, escape.Rune);
      }
    }
    pos += escape.Size;
  }
}

}  // namespace quillmar::base
