#include "transcript/json_repair.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"

namespace quillmar::transcript {
namespace {

// JSON's white space: \v and \f are not among it.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One bit per open container (set for an object), kept on the stack so that
// validation never allocates.
class ContainerStack {
 public:
  bool Push(bool object) {
    if (depth_ >= kMaxJsonDepth) return false;
    const auto word = static_cast<size_t>(depth_) / 64;
    const uint64_t bit = uint64_t{1} << (depth_ % 64);
    bits_[word] = object ? (bits_[word] | bit) : (bits_[word] & ~bit);
    ++depth_;
    return true;
  }
  void Pop() { --depth_; }
  bool empty() const { return depth_ == 0; }
  bool TopIsObject() const {
    const int top = depth_ - 1;
    return (bits_[static_cast<size_t>(top) / 64] >> (top % 64)) & 1;
  }

 private:
  std::array<uint64_t, (kMaxJsonDepth + 63) / 64> bits_{};
  int depth_ = 0;
};

class Validator {
 public:
  explicit Validator(std::string_view text) : in_(text) {}

  bool Run() {
    enum class Expect { kValue, kValueOrClose, kKeyOrClose, kKey, kColon, kCommaOrClose, kEnd };
    Expect expect = Expect::kValue;
    while (true) {
      SkipSpace();
      if (pos_ == in_.size()) return expect == Expect::kEnd;
      const char c = in_[pos_];
      switch (expect) {
        case Expect::kEnd:
          return false;
        case Expect::kColon:
          if (c != ':') return false;
          ++pos_;
          expect = Expect::kValue;
          continue;
        case Expect::kKeyOrClose:
          if (c == '}') {
            ++pos_;
            stack_.Pop();
            break;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (c != '"' || !String()) return false;
          expect = Expect::kColon;
          continue;
        case Expect::kCommaOrClose: {
          const bool object = stack_.TopIsObject();
          ++pos_;
          if (c == ',') {
            expect = object ? Expect::kKey : Expect::kValue;
            continue;
          }
          if (c != (object ? '}' : ']')) return false;
          stack_.Pop();
          break;
        }
        case Expect::kValueOrClose:
          if (c == ']') {
            ++pos_;
            stack_.Pop();
            break;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (c == '{' || c == '[') {
            if (!stack_.Push(c == '{')) return false;
            ++pos_;
            expect = c == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
            continue;
          }
          if (!Scalar()) return false;
          break;
      }
      // A value (scalar or container) has just ended.
      expect = stack_.empty() ? Expect::kEnd : Expect::kCommaOrClose;
    }
  }

 private:
  void SkipSpace() {
    while (pos_ < in_.size() && IsJsonSpace(in_[pos_])) ++pos_;
  }

  bool Scalar() {
    const char c = in_[pos_];
    if (c == '"') return String();
    if (c == '-' || base::IsAsciiDigit(c)) return Number();
    for (std::string_view literal : {"true", "false", "null"}) {
      if (in_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        return true;
      }
    }
    return false;
  }

  bool Digits() {
    const size_t from = pos_;
    while (pos_ < in_.size() && base::IsAsciiDigit(in_[pos_])) ++pos_;
    return pos_ > from;
  }

  bool Number() {
    if (in_[pos_] == '-') ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool String() {
    size_t i = pos_ + 1;
    while (i < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[i]);
      if (c == '"') {
        pos_ = i + 1;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= in_.size()) return false;
      const char escape = in_[i + 1];
      if (escape == 'u') {
        if (i + 6 > in_.size()) return false;
        for (size_t k = i + 2; k < i + 6; ++k) {
          if (!base::IsAsciiHexDigit(in_[k])) return false;
        }
        i += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) return false;
      i += 2;
    }
    return false;
  }

  std::string_view in_;
  size_t pos_ = 0;
  ContainerStack stack_;
};

}  // namespace

bool ValidJson(std::string_view text) { return Validator(text).Run(); }

std::string CloseTruncatedJson(std::string_view text) {
  // Closers of the open containers, innermost last. The closing brackets of
  // the text pop without checking that they match: what matters is how many
  // remain open, and a mismatch fails the final check anyway.
  std::string closers;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
        closers += '}';
        break;
      case '[':
        closers += ']';
        break;
      case '}':
      case ']':
        if (!closers.empty()) closers.pop_back();
        break;
      default:
        break;
    }
  }

  std::string out;
  out.reserve(text.size() + closers.size() + 5);
  out.append(text);
  if (in_string) {
    if (escaped) out.pop_back();
    out += '"';
  }
  size_t end = out.size();
  while (end > 0 && IsJsonSpace(out[end - 1])) --end;
  if (end > 0 && out[end - 1] == ',') {
    out.resize(end - 1);
  } else if (end > 0 && out[end - 1] == ':') {
    out.resize(end);
    out += "null";
  }
  out.append(closers.rbegin(), closers.rend());
  if (!ValidJson(out)) return "{}";
  return out;
}

}  // namespace quillmar::transcript
