#include "session/eventlog/message_line_decoder.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"

namespace quillmar::session::eventlog::detail {
namespace {

using transcript::Message;
using transcript::ToolCall;

// Bytes a string may hold as they are without a closer look: printable
// ASCII except the quote, the backslash and the three the encoder escapes.
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = false;
  table['\\'] = false;
  table['<'] = false;
  table['>'] = false;
  table['&'] = false;
  return table;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

// Copies the plain string bytes (as kPlain says) from p on, up to end, to
// w and returns how many there were. Sixteen bytes are copied at a time
// where it can, so w must have room for sixteen more than the run when
// end - p allows that many.
size_t CopyPlainRun(const char* p, const char* end, char* w) {
  const char* q = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + (q - p)), x);
    // As signed bytes, those below 0x20 are the control bytes and every
    // byte of 0x80 and above.
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(x, space),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash))),
        _mm_or_si128(_mm_cmpeq_epi8(x, amp),
                     _mm_or_si128(_mm_cmpeq_epi8(x, less), _mm_cmpeq_epi8(x, greater))));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return static_cast<size_t>(q - p) + std::countr_zero(mask);
    q += 16;
  }
#endif
  while (q < end && kPlain[static_cast<unsigned char>(*q)]) {
    w[q - p] = *q;
    ++q;
  }
  return static_cast<size_t>(q - p);
}

// The members in the order the encoder writes them; the ones this decoder
// does not read are there only to keep the positions.
enum Member : int {
  kRole = 0,
  kOrigin = 1,
  kContent = 2,
  kRawContent = 3,
  kProviderContent = 4,
  kImages = 5,
  kReasoningContent = 6,
  kReasoningId = 7,
  kReasoningStatus = 8,
  kReasoningSignature = 9,
  kReasoningState = 10,
  kToolCalls = 12,
  kToolCallId = 15,
  kName = 16,
  kWorkDurationMs = 18,
  kCreatedAt = 19,
  kEdited = 20,
  kOriginal = 21,
  kLocalOnly = 22,
  kToolRunState = 30,
  kUnknown = -1,
};

Member MessageMember(std::string_view key) {
  struct Entry {
    std::string_view Key;
    Member Which;
  };
  static constexpr Entry kEntries[] = {
      {"role", kRole},
      {"origin", kOrigin},
      {"content", kContent},
      {"raw_content", kRawContent},
      {"provider_content", kProviderContent},
      {"images", kImages},
      {"reasoning_content", kReasoningContent},
      {"reasoning_id", kReasoningId},
      {"reasoning_status", kReasoningStatus},
      {"reasoning_signature", kReasoningSignature},
      {"reasoning_state", kReasoningState},
      {"tool_calls", kToolCalls},
      {"tool_call_id", kToolCallId},
      {"name", kName},
      {"workDurationMs", kWorkDurationMs},
      {"createdAt", kCreatedAt},
      {"edited", kEdited},
      {"original", kOriginal},
      {"local_only", kLocalOnly},
      {"tool_run_state", kToolRunState},
  };
  for (const Entry& e : kEntries) {
    if (e.Key == key) return e.Which;
  }
  return kUnknown;
}

class LineReader {
 public:
  // Every string of the line decodes first into one buffer as long as the
  // line (no string decodes longer than its text), then into its place in
  // one piece.
  explicit LineReader(std::string_view text)
      : s_(text), scratch_(std::make_unique_for_overwrite<char[]>(text.size())) {}

  bool Canonical() const { return canonical_; }
  size_t Pos() const { return p_; }

  void Space() {
    const size_t from = p_;
    while (p_ < s_.size() &&
           (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) {
      ++p_;
    }
    if (p_ != from) canonical_ = false;
  }
  bool Take(char c) {
    Space();
    if (p_ >= s_.size() || s_[p_] != c) return false;
    ++p_;
    return true;
  }
  char Peek() {
    Space();
    return p_ < s_.size() ? s_[p_] : '\0';
  }
  bool AtEnd() {
    Space();
    return p_ == s_.size();
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    char* const buffer = scratch_.get();
    char* w = buffer;
    const char* const stop = s_.data() + s_.size();
    while (true) {
      // The buffer is as long as the line and w is no further into it than
      // p_ is into the line, so sixteen bytes always fit.
      const size_t run = CopyPlainRun(s_.data() + p_, stop, w);
      w += run;
      p_ += run;
      if (p_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[p_]);
      bool ok = true;
      if (c == '"') {
        ++p_;
        break;
      }
      if (c == '\\') {
        ok = Escape(w);
      } else if (c < 0x20) {
        ok = false;  // the full decoder refuses it
      } else if (c < 0x80) {
        canonical_ = false;  // < > & are escaped by the encoder
        *w++ = static_cast<char>(c);
        ++p_;
      } else {
        ok = Utf8(w);
      }
      if (!ok) return false;
    }
    out.assign(buffer, static_cast<size_t>(w - buffer));
    return true;
  }

  bool Int(int64_t& out) {
    Space();
    bool negative = false;
    if (p_ < s_.size() && s_[p_] == '-') {
      negative = true;
      ++p_;
    }
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
    if (s_[p_] == '0' && p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
      return false;
    }
    uint64_t value = 0;
    const uint64_t cap = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
      const auto digit = static_cast<uint64_t>(s_[p_] - '0');
      if (value > (cap - digit) / 10) return false;
      value = value * 10 + digit;
      ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == '.' || s_[p_] == 'e' || s_[p_] == 'E')) return false;
    if (negative && value == 0) return false;
    out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
  }

  bool Bool(bool& out) {
    Space();
    if (s_.substr(p_, 4) == "true") {
      p_ += 4;
      out = true;
      return true;
    }
    if (s_.substr(p_, 5) == "false") {
      p_ += 5;
      out = false;
      return true;
    }
    return false;
  }

  void NotCanonical() { canonical_ = false; }

 private:
  // One escape, written at w.
  bool Escape(char*& w) {
    const size_t end = s_.size();
    if (p_ + 1 >= end) return false;
    const char e = s_[p_ + 1];
    p_ += 2;
    switch (e) {
      case '"':
        *w++ = '"';
        return true;
      case '\\':
        *w++ = '\\';
        return true;
      case '/':
        canonical_ = false;
        *w++ = '/';
        return true;
      case 'b':
        *w++ = '\b';
        return true;
      case 'f':
        *w++ = '\f';
        return true;
      case 'n':
        *w++ = '\n';
        return true;
      case 'r':
        *w++ = '\r';
        return true;
      case 't':
        *w++ = '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    bool lower = true;
    auto unit = [&](uint32_t& cp) {
      if (p_ + 4 > end) return false;
      cp = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = s_[p_ + static_cast<size_t>(i)];
        const int v = base::AsciiHexValue(h);
        if (v < 0) return false;
        if (h >= 'A' && h <= 'F') lower = false;
        cp = cp * 16 + static_cast<uint32_t>(v);
      }
      p_ += 4;
      return true;
    };
    uint32_t cp = 0;
    if (!unit(cp)) return false;
    if (cp >= 0xDC00 && cp < 0xE000) return false;  // a lone low surrogate
    if (cp >= 0xD800 && cp < 0xDC00) {
      uint32_t low = 0;
      if (p_ + 2 > end || s_.substr(p_, 2) != "\\u") return false;
      p_ += 2;
      if (!unit(low) || low < 0xDC00 || low >= 0xE000) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      canonical_ = false;  // the encoder writes it as UTF-8
    } else {
      const bool escaped_by_encoder =
          (cp < 0x20 && cp != '\b' && cp != '\f' && cp != '\n' && cp != '\r' && cp != '\t') ||
          cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029;
      if (!escaped_by_encoder || !lower) canonical_ = false;
    }
    // Never longer than the escape it came from.
    w += base::EncodeRune(cp, w);
    return true;
  }

  // One UTF-8 sequence, checked as strictly as the full decoder does,
  // written at w.
  bool Utf8(char*& w) {
    const size_t end = s_.size();
    const auto b0 = static_cast<unsigned char>(s_[p_]);
    int size = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      size = 2;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      size = 3;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      size = 4;
      cp = b0 & 0x07;
      min = 0x10000;
    } else {
      return false;
    }
    if (p_ + static_cast<size_t>(size) > end) return false;
    for (int i = 1; i < size; ++i) {
      const auto b = static_cast<unsigned char>(s_[p_ + static_cast<size_t>(i)]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    if (cp == 0x2028 || cp == 0x2029) canonical_ = false;
    std::memcpy(w, s_.data() + p_, static_cast<size_t>(size));
    w += size;
    p_ += static_cast<size_t>(size);
    return true;
  }

  std::string_view s_;
  std::unique_ptr<char[]> scratch_;
  size_t p_ = 0;
  bool canonical_ = true;
};

// A string member left out by the encoder when empty.
bool OmittableString(LineReader& r, std::string& out) {
  if (!r.String(out)) return false;
  if (out.empty()) r.NotCanonical();
  return true;
}

bool ReadToolCall(LineReader& r, ToolCall& call) {
  if (!r.Take('{')) return false;
  if (r.Peek() == '}') {
    r.Take('}');
    r.NotCanonical();
    return true;
  }
  uint32_t seen = 0;
  int last = -1;
  std::string key;
  while (true) {
    if (!r.String(key) || !r.Take(':')) return false;
    int which = -1;
    bool ok = false;
    if (key == "id") {
      which = 1;
      ok = r.String(call.Id);
    } else if (key == "name") {
      which = 2;
      ok = r.String(call.Name);
    } else if (key == "arguments") {
      which = 3;
      ok = r.String(call.Arguments);
    } else if (key == "thought_signature") {
      which = 4;
      ok = OmittableString(r, call.ThoughtSignature);
    } else if (key == "diff") {
      which = 5;
      ok = OmittableString(r, call.Diff);
    } else if (key == "added") {
      which = 6;
      ok = r.Int(call.Added);
      if (call.Added == 0) r.NotCanonical();
    } else if (key == "removed") {
      which = 7;
      ok = r.Int(call.Removed);
      if (call.Removed == 0) r.NotCanonical();
    } else if (key == "resolved_name") {
      which = 8;
      ok = OmittableString(r, call.ResolvedName);
    } else if (key == "capability_id") {
      which = 9;
      ok = OmittableString(r, call.CapabilityId);
    } else if (key == "resolved_read_only") {
      which = 10;
      bool value = false;
      ok = r.Bool(value);
      call.ResolvedReadOnly = value;
    }
    if (!ok || which < 0) return false;
    if ((seen & (1u << which)) != 0) return false;
    seen |= 1u << which;
    if (which <= last) r.NotCanonical();
    last = which;
    const char next = r.Peek();
    if (next == '}') {
      r.Take('}');
      break;
    }
    if (!r.Take(',')) return false;
  }
  // The encoder always writes these three.
  if ((seen & 0b1110u) != 0b1110u) r.NotCanonical();
  return true;
}

// An array of elements each read by `read_one`. The encoder leaves empty
// arrays out, so an empty one is legal but not canonical.
template <typename T, typename ReadOne>
bool ReadArray(LineReader& r, std::vector<T>& out, ReadOne read_one) {
  if (!r.Take('[')) return false;
  if (r.Peek() == ']') {
    r.Take(']');
    r.NotCanonical();
    return true;
  }
  while (true) {
    if (!read_one(r, out.emplace_back())) return false;
    if (r.Peek() == ']') {
      r.Take(']');
      return true;
    }
    if (!r.Take(',')) return false;
  }
}

}  // namespace

std::optional<FastDecodedMessage> DecodeMessageLine(std::string_view line) {
  FastDecodedMessage out;
  LineShape shape;
  if (!DecodeMessageLineInto(line, out.Message, shape)) return std::nullopt;
  out.Canonical = shape.Canonical;
  out.CreatedAtBegin = shape.CreatedAtBegin;
  out.CreatedAtEnd = shape.CreatedAtEnd;
  return out;
}

bool DecodeMessageLineInto(std::string_view line, Message& m, LineShape& out) {
  out = LineShape{};
  LineReader r(line);
  if (!r.Take('{')) return false;
  uint64_t seen = 0;
  int last = -1;
  if (r.Peek() == '}') {
    r.Take('}');
  } else {
    std::string key;
    while (true) {
      const size_t key_start = r.Pos();
      if (!r.String(key) || !r.Take(':')) return false;
      const Member which = MessageMember(key);
      if (which == kUnknown) return false;
      bool ok = false;
      switch (which) {
        case kRole:
          ok = r.String(m.Role);
          break;
        case kOrigin:
          ok = OmittableString(r, m.Origin);
          break;
        case kContent:
          ok = OmittableString(r, m.Content);
          break;
        case kRawContent:
          ok = OmittableString(r, m.RawContent);
          break;
        case kProviderContent:
          ok = OmittableString(r, m.ProviderContent);
          break;
        case kReasoningContent:
          ok = OmittableString(r, m.ReasoningContent);
          break;
        case kReasoningId:
          ok = OmittableString(r, m.ReasoningId);
          break;
        case kReasoningStatus:
          ok = OmittableString(r, m.ReasoningStatus);
          break;
        case kReasoningSignature:
          ok = OmittableString(r, m.ReasoningSignature);
          break;
        case kReasoningState:
          ok = OmittableString(r, m.ReasoningState);
          break;
        case kToolCallId:
          ok = OmittableString(r, m.ToolCallId);
          break;
        case kName:
          ok = OmittableString(r, m.Name);
          break;
        case kOriginal:
          ok = OmittableString(r, m.Original);
          break;
        case kToolRunState:
          ok = OmittableString(r, m.ToolRunState);
          break;
        case kWorkDurationMs:
          ok = r.Int(m.WorkDurationMs);
          if (m.WorkDurationMs == 0) r.NotCanonical();
          break;
        case kCreatedAt:
          ok = r.Int(m.CreatedAt);
          if (m.CreatedAt == 0) r.NotCanonical();
          // The member with the comma before it (the role always comes
          // first in a canonical line, so there is one).
          out.CreatedAtBegin = key_start > 0 ? key_start - 1 : 0;
          out.CreatedAtEnd = r.Pos();
          break;
        case kEdited:
          ok = r.Bool(m.Edited);
          if (!m.Edited) r.NotCanonical();
          break;
        case kLocalOnly:
          ok = r.Bool(m.LocalOnly);
          if (!m.LocalOnly) r.NotCanonical();
          break;
        case kImages:
          ok = ReadArray(r, m.Images,
                         [](LineReader& in, std::string& image) { return in.String(image); });
          break;
        case kToolCalls:
          ok = ReadArray(r, m.ToolCalls, ReadToolCall);
          break;
        case kUnknown:
          break;
      }
      if (!ok) return false;
      const uint64_t bit = uint64_t{1} << static_cast<int>(which);
      if ((seen & bit) != 0) return false;
      seen |= bit;
      if (static_cast<int>(which) <= last) r.NotCanonical();
      last = static_cast<int>(which);
      const char next = r.Peek();
      if (next == '}') {
        r.Take('}');
        break;
      }
      if (!r.Take(',')) return false;
    }
  }
  if (!r.AtEnd()) return false;
  // The encoder always writes the role.
  out.Canonical = r.Canonical() && (seen & 1u) != 0;
  if (!out.Canonical) out.CreatedAtBegin = out.CreatedAtEnd = 0;
  return true;
}

}  // namespace quillmar::session::eventlog::detail
