// A single pass over JSON text that builds nothing: the event log reads the
// few members of its records, finds where each message of a record begins
// and ends, and counts the nested array items that bound a replay, all
// without a tree. The messages themselves are decoded (and fully checked)
// by the message decoder afterwards. The strings it reads go through base's
// string tokenizer; the ones it skips are only delimited, with memchr, so a
// long text member costs little more than a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar::session::eventlog::detail {

class EventJsonScanner {
 public:
  explicit EventJsonScanner(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  // The next character after white space; '\0' at the end.
  char Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ >= text_.size();
  }
  // Takes c (after white space).
  bool Take(char c) {
    if (Peek() != c) return Fail("unexpected JSON delimiter");
    ++pos_;
    return true;
  }
  // A string with its escapes decoded into out, or only skipped when out is
  // null.
  bool String(std::string* out);
  // Skips the string that starts here without decoding or checking its
  // escapes.
  bool SkipString();
  // An integer without fraction or exponent that fits 64 bits.
  bool Int(int64_t& out);
  // Takes null when it comes next.
  bool Null();
  // Skips one value, checking its structure, and adds every element of
  // every array inside it to *items (when given).
  bool Skip(int64_t* items);

  size_t Pos() const { return pos_; }
  // Goes on from pos (where a value ends, found by another scan).
  void Seek(size_t pos) { pos_ = pos; }
  // The input ended inside a value (rather than holding a wrong byte).
  bool Truncated() const { return truncated_; }
  const std::string& Error() const { return error_; }
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

 private:
  bool Literal(std::string_view word);
  bool Number();
  bool Ran();  // fails for running out of input

  std::string_view text_;
  size_t pos_;
  bool truncated_ = false;
  std::string error_;
};

}  // namespace quillmar::session::eventlog::detail
