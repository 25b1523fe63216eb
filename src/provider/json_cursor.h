// A single pass over one JSON text that builds no tree: the stream readers
// take the few fields each event carries straight from the payload and skip
// the rest, which is still checked to be well-formed JSON. The cursor only
// succeeds where its answer is certain to be the one the tree decoder would
// give; anything else (a syntax error, a value of another type, invalid
// UTF-8, a lone surrogate escape, an integer of more than 18 digits, a
// number that may be too large for a double, nesting deeper than
// kMaxDepth) makes it fail, and the reader then decodes the
// payload the slow way, which also words the error. A reader fails it too
// where a key it reads comes twice, since the tree keeps only the last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json_string.h"

namespace quillmar::provider {

class JsonCursor {
 public:
  static constexpr int kMaxDepth = 256;

  enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject, kNone };

  explicit JsonCursor(std::string_view text) : text_(text) {}
  // A cursor at offset pos of text, where a value starts that the caller
  // found by other means; the bytes before pos are not read as JSON.
  JsonCursor(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  // The kind of the next value, without taking it; kNone when no value can
  // start here.
  Kind Peek() {
    SkipSpace();
    if (failed_ || pos_ >= text_.size()) return Kind::kNone;
    return KindAt();
  }

  // Takes a null; false (and the cursor fails) for anything else.
  bool Null();
  // Takes a string into out, escapes decoded.
  bool String(std::string& out);
  // Takes an integer that fits 64 bits (no fraction or exponent).
  bool Int(int64_t& out);
  // A string, or null, which leaves out as it is.
  bool StringOrNull(std::string& out);
  // A string or null as StringOrNull takes it, given as a view: into the
  // text when the string has no escapes or bytes outside printable ASCII
  // (most do), else into scratch, where it is decoded. Null leaves out as
  // it is. Spares the copy of a text the reader only compares or copies
  // once more.
  bool StringViewOrNull(std::string_view& out, std::string& scratch);
  // An integer, or null, which leaves out as it is.
  [[gnu::always_inline]] bool IntOrNull(int64_t& out) {
    return Peek() == Kind::kNull ? Null() : Int(out);
  }
  // Marks the member numbered bit (0 to 31) of the current object as read;
  // fails on the second time, since a tree keeps only a repeated key's last
  // value.
  bool Once(unsigned& seen, int bit) {
    if ((seen & (1u << bit)) != 0) return Fail();
    seen |= 1u << bit;
    return true;
  }
  // An object, or null; member(key) takes the value of each member (or
  // returns false to fail the cursor).
  template <class Member>
  bool ObjectOrNull(Member member) {
    if (failed_) return false;
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '{') {
      if (!LiteralNull()) return false;
      Took();
      return true;
    }
    ++pos_;
    last_ = kOpenObject;
    std::string_view key;
    while (NextMember(key)) {
      if (!member(key)) return Fail();
    }
    return !failed_;
  }
  // Takes any value, checking it.
  bool Skip();
  // Takes any value and gives its text as written.
  bool Raw(std::string_view& out);

  // Takes the opening brace of an object.
  bool BeginObject();
  // Steps to the next member and gives its key (valid until the next call);
  // false at the closing brace, which it takes, or on failure.
  bool NextMember(std::string_view& key);
  // Takes the opening bracket of an array.
  bool BeginArray();
  // Steps to the next element; false at the closing bracket (taken) or on
  // failure.
  bool NextElement();

  // Where the cursor is in the text.
  size_t Offset() const { return pos_; }
  // Takes run, members of this object that an earlier text held at the
  // same place and the cursor checked there, when the text goes on with
  // exactly those bytes and then a byte that ends a value: the cursor is
  // then where it was after them. Just after an opening brace only; false,
  // with nothing taken, otherwise.
  bool TakeRun(std::string_view run) {
    if (failed_ || last_ != kOpenObject || run.empty()) return false;
    std::string_view rest = text_.substr(pos_);
    if (rest.size() <= run.size() || !rest.starts_with(run)) return false;
    char next = rest[run.size()];
    if (next != ',' && next != '}' && next != ' ' && next != '\t' && next != '\n' && next != '\r')
      return false;
    pos_ += run.size();
    last_ = kValue;
    return true;
  }
  // Whether the rest of the text is exactly rest, which an earlier text
  // ended with from the same place and the cursor checked: the cursor is
  // then at the end.
  bool RestIs(std::string_view rest) {
    if (failed_ || rest.empty() || text_.size() - pos_ != rest.size()) return false;
    if (text_.substr(pos_) != rest) return false;
    pos_ = text_.size();
    Took();
    return true;
  }

  // Nothing but white space is left, and the cursor has not failed.
  bool AtEnd();
  bool Failed() const { return failed_; }
  // Makes the cursor fail (a caller that met something it will not decode).
  bool Fail() {
    failed_ = true;
    return false;
  }

 private:
  // Most JSON on the wire has no white space between tokens: one compare
  // settles that.
  [[gnu::always_inline]] void SkipSpace() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') [[likely]] {
      return;
    }
    SkipSpaceRest();
  }
  void SkipSpaceRest() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  // The kind of the value starting at pos_ (within the text).
  Kind KindAt() const {
    switch (text_[pos_]) {
      case 'n':
        return Kind::kNull;
      case 't':
        return Kind::kTrue;
      case 'f':
        return Kind::kFalse;
      case '"':
        return Kind::kString;
      case '[':
        return Kind::kArray;
      case '{':
        return Kind::kObject;
      default:
        return text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9') ? Kind::kNumber
                                                                                : Kind::kNone;
    }
  }
  bool Expect(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return Fail();
  }
  // Expect after any white space; the byte itself is tried first.
  [[gnu::always_inline]] bool ExpectAfterSpace(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) [[likely]] {
      ++pos_;
      return true;
    }
    SkipSpace();
    return Expect(c);
  }
  bool Literal(std::string_view word);
  // Literal("null") in one four-byte compare.
  [[gnu::always_inline]] bool LiteralNull() {
    if (text_.size() - pos_ >= 4 && std::memcmp(text_.data() + pos_, "null", 4) == 0) {
      pos_ += 4;
      return true;
    }
    return Fail();
  }
  bool Number(bool need_int, int64_t* out);
  // Reads a string whose opening quote is at pos_; with out, decodes into
  // it, else only checks. Most strings are one plain run and a quote; the
  // rest goes on in ScanStringRest from the first byte that is not plain.
  bool ScanString(std::string* out);
  bool ScanStringRest(std::string* out);
  // Takes one value; containers are skipped whole without recursion.
  bool SkipValue();
  // A value was taken: the next token is a separator or a closing bracket.
  void Took() { last_ = kValue; }

  // What the last token was, to tell a first member or element from a
  // later one.
  enum Last : char { kValue, kOpenObject, kOpenArray, kColon };

  std::string_view text_;
  size_t pos_ = 0;
  Last last_ = kValue;
  bool failed_ = false;
  std::string key_;  // a key that needed unescaping
};

// The hot paths are inline: the stream readers call them for every member
// of every event, and most members are a plain key and a plain or small
// value.

[[gnu::always_inline]] inline bool JsonCursor::ScanString(std::string* out) {
  ++pos_;  // the opening quote
  size_t run = pos_ + base::JsonPlainRun(text_.data() + pos_, text_.size() - pos_, pos_);
  if (out != nullptr) out->append(text_.data() + pos_, run - pos_);
  pos_ = run;
  if (run < text_.size() && text_[run] == '"') {
    ++pos_;
    return true;
  }
  return ScanStringRest(out);
}

[[gnu::always_inline]] inline bool JsonCursor::Number(bool need_int, int64_t* out) {
  auto digit = [&](size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  size_t start = pos_;
  bool negative = pos_ < text_.size() && text_[pos_] == '-';
  if (negative) ++pos_;
  if (!digit(pos_)) return Fail();
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  size_t int_end = pos_;
  bool fraction = false;
  bool exponent = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    fraction = true;
    ++pos_;
    if (!digit(pos_)) return Fail();
    while (digit(pos_)) ++pos_;
  }
  // The tree decoder refuses a number too large for a double: one that may
  // reach 10^308 is left to it.
  size_t int_digits = int_end - start - (negative ? 1 : 0);
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    exponent = true;
    ++pos_;
    bool shrinks = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      shrinks = text_[pos_] == '-';
      ++pos_;
    }
    if (!digit(pos_)) return Fail();
    size_t power = 0;
    while (digit(pos_)) {
      power = std::min<size_t>(power * 10 + static_cast<size_t>(text_[pos_] - '0'), 100000);
      ++pos_;
    }
    if (!shrinks && int_digits + power > 307) return Fail();
  } else if (int_digits > 307) {
    return Fail();
  }
  if (!need_int) return true;
  // 18 digits always fit; longer integers are left to the tree decoder.
  if (fraction || exponent || int_digits > 18) return Fail();
  int64_t value = 0;
  for (size_t i = int_end - int_digits; i < int_end; ++i) value = value * 10 + (text_[i] - '0');
  *out = negative ? -value : value;
  return true;
}

inline bool JsonCursor::Null() {
  if (failed_) return false;
  SkipSpace();
  if (!LiteralNull()) return false;
  Took();
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::String(std::string& out) {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return Fail();
  out.clear();
  if (!ScanString(&out)) return false;
  Took();
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::Int(int64_t& out) {
  if (failed_) return false;
  SkipSpace();
  if (!Number(true, &out)) return false;
  Took();
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::Skip() {
  if (failed_) return false;
  SkipSpace();
  // Strings and numbers, most skipped values, without the container walk.
  bool taken = false;
  if (pos_ < text_.size() && text_[pos_] == '"') {
    taken = ScanString(nullptr);
  } else if (pos_ < text_.size() && KindAt() == Kind::kNumber) {
    taken = Number(false, nullptr);
  } else {
    taken = SkipValue();
  }
  if (!taken) return false;
  Took();
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::StringOrNull(std::string& out) {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return Fail();
  if (text_[pos_] == '"') {
    out.clear();
    if (!ScanString(&out)) return false;
  } else if (!LiteralNull()) {
    return false;
  }
  Took();
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::StringViewOrNull(std::string_view& out,
                                                                std::string& scratch) {
  if (failed_) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return Fail();
  if (text_[pos_] == '"') {
    size_t start = pos_ + 1;
    size_t run = start + base::JsonPlainRun(text_.data() + start, text_.size() - start, start);
    if (run < text_.size() && text_[run] == '"') {
      out = std::string_view(text_.data() + start, run - start);
      pos_ = run + 1;
    } else {
      scratch.clear();
      if (!ScanString(&scratch)) return false;
      out = scratch;
    }
  } else if (!LiteralNull()) {
    return false;
  }
  Took();
  return true;
}

inline bool JsonCursor::BeginObject() {
  if (failed_) return false;
  SkipSpace();
  if (!Expect('{')) return false;
  last_ = kOpenObject;
  return true;
}

[[gnu::always_inline]] inline bool JsonCursor::NextMember(std::string_view& key) {
  if (failed_) return false;
  if (last_ != kOpenObject && last_ != kValue) return Fail();
  SkipSpace();
  if (pos_ >= text_.size()) return Fail();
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
  if (pos_ >= text_.size() || text_[pos_] != '"') return Fail();
  // Most keys are plain: a view into the text; others are unescaped.
  size_t end =
      pos_ + 1 + base::JsonPlainRun(text_.data() + pos_ + 1, text_.size() - pos_ - 1, pos_ + 1);
  if (end < text_.size() && text_[end] == '"') {
    key = std::string_view(text_.data() + pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
  } else {
    key_.clear();
    if (!ScanString(&key_)) return false;
    key = key_;
  }
  if (!ExpectAfterSpace(':')) return false;
  last_ = kColon;
  return true;
}

inline bool JsonCursor::BeginArray() {
  if (failed_) return false;
  SkipSpace();
  if (!Expect('[')) return false;
  last_ = kOpenArray;
  return true;
}

inline bool JsonCursor::NextElement() {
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

inline bool JsonCursor::AtEnd() {
  if (failed_) return false;
  SkipSpace();
  return pos_ == text_.size();
}

}  // namespace quillmar::provider
