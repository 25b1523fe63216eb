#include "session/eventlog/message_line_decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/json_fields.h"
#include "base/json_string.h"
#include "base/utf8.h"
#include "transcript/message_json_fields.h"

namespace quillmar::session::eventlog::detail {
namespace {

using transcript::Message;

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
    const size_t n = s_.size();
    while (true) {
      // The buffer is as long as the line and w is no further into it than
      // p_ is into the line, so the rest of the line would fit.
      const size_t run = base::JsonPlainRunCopy<true>(s_.data() + p_, n - p_, w);
      w += run;
      p_ += run;
      if (p_ >= n) return false;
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
  // One escape, written at w. A lone surrogate is refused: the full
  // decoder reads it as U+FFFD, which the line cannot be canonical for and
  // which is too rare to be worth reading here.
  bool Escape(char*& w) {
    const base::JsonEscape escape = base::ReadJsonEscape(s_, p_);
    if (escape.Fault != base::JsonStringFault::kNone) return false;
    if (escape.Size == 2) {
      if (s_[p_ + 1] == '/') canonical_ = false;
    } else {
      // The encoder writes \u escapes in lower case, and only for these; a
      // pair of them it writes as UTF-8.
      const char32_t rune = escape.Rune;
      const bool escaped_by_encoder = (rune < 0x20 && rune != '\b' && rune != '\f' &&
                                       rune != '\n' && rune != '\r' && rune != '\t') ||
                                      rune == '<' || rune == '>' || rune == '&' || rune == 0x2028 ||
                                      rune == 0x2029;
      if (escape.Size != 6 || escape.UpperHex || !escaped_by_encoder) canonical_ = false;
    }
    p_ += escape.Size;
    // Never longer than the escape it came from.
    if (escape.Rune < 0x80) {
      *w++ = static_cast<char>(escape.Rune);
    } else {
      w += base::EncodeRune(escape.Rune, w);
    }
    return true;
  }

  // One UTF-8 sequence, checked as strictly as the full decoder does,
  // written at w.
  bool Utf8(char*& w) {
    const base::DecodedRune rune = base::DecodeRune(s_.substr(p_));
    if (rune.Invalid()) return false;
    if (rune.Rune == 0x2028 || rune.Rune == 0x2029) canonical_ = false;
    std::memcpy(w, s_.data() + p_, rune.Size);
    w += rune.Size;
    p_ += rune.Size;
    return true;
  }

  std::string_view s_;
  std::unique_ptr<char[]> scratch_;
  size_t p_ = 0;
  bool canonical_ = true;
};

// The nested records read here: tool calls, in nearly every assistant
// message. The rarer ones (thinking blocks, citations, receipts, recovery
// records) are left to the full decoder.
template <class Member>
inline constexpr bool kReadsRecords = std::is_same_v<Member, std::vector<transcript::ToolCall>>;

template <class Member>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;

template <class Record, class... Fields, class OnMember>
bool ReadRecord(LineReader& r, Record& record, const base::JsonFieldList<Record, Fields...>& fields,
                OnMember&& on_member);

// An array of elements each read by read_one. An empty one is legal but
// never taken for the encoder's own: the lists read here are left out when
// empty.
template <class T, class ReadOne>
bool ReadArray(LineReader& r, std::vector<T>& out, ReadOne read_one) {
  if (!r.Take('[')) return false;
  if (r.Peek() == ']') {
    r.Take(']');
    r.NotCanonical();
    return true;
  }
  while (true) {
    if (!read_one(out.emplace_back())) return false;
    if (r.Peek() == ']') {
      r.Take(']');
      return true;
    }
    if (!r.Take(',')) return false;
  }
}

// One member's value, read by its type and coding: strings, 64-bit
// integers, booleans, lists of strings and the records above. Any other
// member makes the decoder decline. An empty value of a member the encoder
// leaves out when empty means the line is not its own.
template <class Record, class Member, class Coding>
bool ReadMember(LineReader& r, Member& out, const base::JsonField<Record, Member, Coding>& field) {
  const bool omit_empty = field.Presence == base::JsonPresence::kOmitEmpty;
  constexpr bool kPlain = std::is_same_v<Coding, base::JsonPlain>;
  if constexpr (kPlain && std::is_same_v<Member, std::string>) {
    if (!r.String(out)) return false;
    if (omit_empty && out.empty()) r.NotCanonical();
    return true;
  } else if constexpr (kPlain && std::is_same_v<Member, int64_t>) {
    if (!r.Int(out)) return false;
    if (omit_empty && out == 0) r.NotCanonical();
    return true;
  } else if constexpr (kPlain && std::is_same_v<Member, bool>) {
    if (!r.Bool(out)) return false;
    if (omit_empty && !out) r.NotCanonical();
    return true;
  } else if constexpr (kPlain && std::is_same_v<Member, std::optional<bool>>) {
    // Written whenever it holds a value, whatever the value.
    bool value = false;
    if (!r.Bool(value)) return false;
    out = value;
    return true;
  } else if constexpr (kPlain && std::is_same_v<Member, std::vector<std::string>>) {
    return ReadArray(r, out, [&r](std::string& element) { return r.String(element); });
  } else if constexpr (kReadsRecords<Member>) {
    return ReadArray(r, out, [&r, &field](auto& element) {
      return ReadRecord(r, element, field.Codec, [](int, size_t) {});
    });
  } else {
    return false;
  }
}

// The members the encoder always writes: those not left out when empty,
// other than optional ones (written only when they hold a value).
template <class Record, class... Fields>
constexpr uint64_t AlwaysWritten(const base::JsonFieldList<Record, Fields...>& fields) {
  uint64_t mask = 0;
  int index = 0;
  fields.ForEach(
      [&]<class Member, class Coding>(const base::JsonField<Record, Member, Coding>& field) {
        if constexpr (!kOptional<Member>) {
          if (field.Presence != base::JsonPresence::kOmitEmpty) mask |= uint64_t{1} << index;
        }
        ++index;
      });
  return mask;
}

// Reads one record by its field list, the members in any order, each at
// most once; a key the list lacks makes the decoder decline. The line stays
// canonical only while the members come in list order and the ones always
// written are all there. on_member(index, key_start) hears of each member
// read: its place in the list and where its key began.
template <class Record, class... Fields, class OnMember>
bool ReadRecord(LineReader& r, Record& record, const base::JsonFieldList<Record, Fields...>& fields,
                OnMember&& on_member) {
  static_assert(sizeof...(Fields) <= 64, "members are counted in 64 bits");
  if (!r.Take('{')) return false;
  uint64_t seen = 0;
  if (r.Peek() == '}') {
    r.Take('}');
  } else {
    int last = -1;
    std::string key;
    while (true) {
      const size_t key_start = r.Pos();
      if (!r.String(key) || !r.Take(':')) return false;
      int which = -1;
      bool ok = false;
      int index = 0;
      fields.ForEach([&](const auto& field) {
        if (which < 0 && field.Key == key) {
          which = index;
          ok = ReadMember(r, record.*(field.Pointer), field);
        }
        ++index;
      });
      if (!ok) return false;
      const uint64_t bit = uint64_t{1} << which;
      if ((seen & bit) != 0) return false;
      seen |= bit;
      if (which <= last) r.NotCanonical();
      last = which;
      on_member(which, key_start);
      if (r.Peek() == '}') {
        r.Take('}');
        break;
      }
      if (!r.Take(',')) return false;
    }
  }
  const uint64_t always = AlwaysWritten(fields);
  if ((seen & always) != always) r.NotCanonical();
  return true;
}

// The place of the member at pointer in a field list.
template <auto Pointer, class Record, class... Fields>
consteval int MemberIndex(const base::JsonFieldList<Record, Fields...>& fields) {
  int found = -1;
  int index = 0;
  fields.ForEach([&](const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.Pointer)>, decltype(Pointer)>) {
      if (field.Pointer == Pointer) found = index;
    }
    ++index;
  });
  return found;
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
  static constexpr int kCreatedAt = MemberIndex<&Message::CreatedAt>(transcript::kMessageJson);
  static_assert(kCreatedAt >= 0);
  out = LineShape{};
  LineReader r(line);
  const bool read = ReadRecord(r, m, transcript::kMessageJson, [&](int which, size_t key_start) {
    if (which != kCreatedAt) return;
    // The member with the comma before it (the role always comes first in
    // a canonical line, so there is one).
    out.CreatedAtBegin = key_start > 0 ? key_start - 1 : 0;
    out.CreatedAtEnd = r.Pos();
  });
  if (!read || !r.AtEnd()) return false;
  out.Canonical = r.Canonical();
  if (!out.Canonical) out.CreatedAtBegin = out.CreatedAtEnd = 0;
  return true;
}

}  // namespace quillmar::session::eventlog::detail
