// A single pass over one JSON text that builds no tree: the stream readers
// take the few fields each event carries straight from the payload and skip
// the rest, which is still checked to be well-formed JSON. The cursor only
// succeeds where its answer is certain to be the one the tree decoder would
// give; anything else (a syntax error, a value of another type, invalid
// UTF-8, a lone surrogate escape, an integer of more than 18 digits, nesting
// deeper than kMaxDepth) makes it fail, and the reader then decodes the
// payload the slow way, which also words the error. A reader fails it too
// where a key it reads comes twice, since the tree keeps only the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::provider {

class JsonCursor {
 public:
  static constexpr int kMaxDepth = 256;

  enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject, kNone };

  explicit JsonCursor(std::string_view text) : text_(text) {}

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
  bool StringOrNull(std::string& out) { return Peek() == Kind::kNull ? Null() : String(out); }
  // An integer, or null, which leaves out as it is.
  bool IntOrNull(int64_t& out) { return Peek() == Kind::kNull ? Null() : Int(out); }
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
    if (Peek() == Kind::kNull) return Null();
    if (!BeginObject()) return false;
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

  // Nothing but white space is left, and the cursor has not failed.
  bool AtEnd();
  bool Failed() const { return failed_; }
  // Makes the cursor fail (a caller that met something it will not decode).
  bool Fail() {
    failed_ = true;
    return false;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) return;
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
  bool Expect(char c);
  bool Literal(std::string_view word);
  bool Number(bool need_int, int64_t* out);
  // Reads a string whose opening quote is at pos_; with out, decodes into
  // it, else only checks.
  bool ScanString(std::string* out);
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

}  // namespace quillmar::provider
