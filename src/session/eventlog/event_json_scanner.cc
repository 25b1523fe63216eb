#include "session/eventlog/event_json_scanner.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include "base/json_string.h"
#include "base/utf8.h"

namespace quillmar::session::eventlog::detail {

bool EventJsonScanner::Ran() {
  truncated_ = true;
  return Fail("unexpected end of JSON input");
}

bool EventJsonScanner::Null() {
  if (Peek() != 'n') return false;
  return Literal("null");
}

bool EventJsonScanner::Literal(std::string_view word) {
  const size_t left = text_.size() - pos_;
  const size_t n = std::min(left, word.size());
  if (text_.substr(pos_, n) != word.substr(0, n)) {
    return Fail(fmt::format("invalid character {:?} in literal", text_[pos_]));
  }
  if (n < word.size()) return Ran();
  pos_ += word.size();
  return true;
}

bool EventJsonScanner::String(std::string* out) {
  if (Peek() != '"') return Fail("want a string");
  ++pos_;
  const size_t n = text_.size();
  while (true) {
    const size_t run = base::JsonPlainRun(text_.data() + pos_, n - pos_, pos_);
    if (out != nullptr) out->append(text_.data() + pos_, run);
    pos_ += run;
    if (pos_ >= n) return Ran();
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') {
      // A raw control byte or one that is not UTF-8 is taken as it is: the
      // members read here are names and digests their readers check, and
      // the messages get the full check of the message decoders.
      if (out != nullptr) out->push_back(c);
      ++pos_;
      continue;
    }
    const base::JsonEscape escape = base::ReadJsonEscape(text_, pos_);
    switch (escape.Fault) {
      case base::JsonStringFault::kNone:
      case base::JsonStringFault::kLoneSurrogate:  // read as U+FFFD
        if (out != nullptr) base::AppendRune(*out, escape.Rune);
        pos_ += escape.Size;
        continue;
      case base::JsonStringFault::kTruncated:
        return Ran();
      default:
        break;
    }
    // A bad escape in a string that never closes is the text ending, and
    // so is a \u escape with fewer than four bytes left before the end.
    if (std::memchr(text_.data() + pos_ + 1, '"', n - pos_ - 1) == nullptr) return Ran();
    if (text_[pos_ + 1] != 'u') return Fail("invalid escape in string");
    if (n - pos_ < 6) return Ran();
    return Fail("invalid \\u escape");
  }
}

bool EventJsonScanner::SkipString() {
  // Only the end matters here (the decoder checks the escapes later): the
  // first quote after an even number of backslashes.
  ++pos_;
  while (true) {
    const void* found = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
    if (found == nullptr) return Ran();
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - text_.data());
    size_t slashes = 0;
    while (quote - slashes > pos_ && text_[quote - slashes - 1] == '\\') ++slashes;
    pos_ = quote + 1;
    if (slashes % 2 == 0) return true;
  }
}

bool EventJsonScanner::Int(int64_t& out) {
  SkipSpace();
  const size_t start = pos_;
  bool negative = false;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return Ran();
  if (text_[pos_] < '0' || text_[pos_] > '9') return Fail("want an integer");
  uint64_t value = 0;
  const uint64_t cap = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
    if (value > (cap - digit) / 10) return Fail("integer out of range");
    value = value * 10 + digit;
    ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
    pos_ = start;
    return Fail("want an integer");
  }
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

bool EventJsonScanner::Number() {
  auto digits = [&] {
    const size_t from = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > from;
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) return Ran();
  if (!digits()) return Fail("invalid number");
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= text_.size()) return Ran();
    if (!digits()) return Fail("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return Ran();
    if (!digits()) return Fail("invalid number");
  }
  return true;
}

bool EventJsonScanner::Skip(int64_t* items) {
  // Open containers, innermost last: '[' or '{'.
  std::vector<char> open;
  auto not_terminated = [&] {
    truncated_ = true;
    return Fail(open.back() == '[' ? "array is not terminated" : "object is not terminated");
  };
  auto key = [&] {
    if (Peek() != '"') {
      if (pos_ >= text_.size()) return not_terminated();
      return Fail("object key must be a string");
    }
    if (!String(nullptr)) return false;
    if (Peek() != ':') {
      if (pos_ >= text_.size()) return not_terminated();
      return Fail(fmt::format("unexpected JSON delimiter {:?}", text_[pos_]));
    }
    ++pos_;
    return true;
  };
  while (true) {
    // A value starts here.
    SkipSpace();
    if (pos_ >= text_.size()) return open.empty() ? Ran() : not_terminated();
    const char c = text_[pos_];
    bool closed_now = false;
    switch (c) {
      case '{':
        ++pos_;
        open.push_back('{');
        if (Peek() == '}') {
          ++pos_;
          open.pop_back();
          closed_now = true;
        } else if (!key()) {
          return false;
        }
        break;
      case '[':
        ++pos_;
        open.push_back('[');
        if (Peek() == ']') {
          ++pos_;
          open.pop_back();
          closed_now = true;
        } else if (items != nullptr) {
          ++*items;
        }
        break;
      case '"':
        if (!SkipString()) return false;
        closed_now = true;
        break;
      case 't':
        if (!Literal("true")) return false;
        closed_now = true;
        break;
      case 'f':
        if (!Literal("false")) return false;
        closed_now = true;
        break;
      case 'n':
        if (!Literal("null")) return false;
        closed_now = true;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!Number()) return false;
          closed_now = true;
          break;
        }
        return Fail(fmt::format("unexpected JSON delimiter {:?}", c));
    }
    if (!closed_now) continue;
    // After a value: close containers or step to the next member.
    while (true) {
      if (open.empty()) return true;
      SkipSpace();
      if (pos_ >= text_.size()) return not_terminated();
      const char d = text_[pos_];
      if (d == ',') {
        ++pos_;
        if (open.back() == '[') {
          if (items != nullptr) ++*items;
        } else if (!key()) {
          return false;
        }
        break;
      }
      if ((d == ']' && open.back() == '[') || (d == '}' && open.back() == '{')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      return Fail(fmt::format("unexpected JSON delimiter {:?}", d));
    }
  }
}

}  // namespace quillmar::session::eventlog::detail
