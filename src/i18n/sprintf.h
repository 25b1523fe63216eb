// Fills the Go-style placeholders of the message texts: %s and %v print a
// value in its default form, %d an integer in decimal, %q a string in double
// quotes with escapes, %% a percent sign. A width ("%6s") pads on the left,
// "-" ("%-6s") on the right, counting characters. Like Go's fmt, a mistake
// shows in the text instead of failing: a missing argument gives
// "%!s(MISSING)", an argument that does not suit the verb "%!d(string=abc)",
// an unknown verb "%!x(int=5)", and leftover arguments "%!(EXTRA int=1)".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quillmar::i18n {

// One argument of Sprintf: a text, an integer, a float, a truth value, an
// error (its message) or a list of texts ("%v" prints "[a b c]").
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool, kError, kList };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::kText), text_(text) {}
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value ? 1 : 0) {}
  template <std::signed_integral T>
  FormatArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <std::unsigned_integral T>
  FormatArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}
  FormatArg(double value) : kind_(Kind::kFloat), float_(value) {}
  FormatArg(const base::Error& error) : kind_(Kind::kError), text_(error.Message()) {}
  FormatArg(const std::vector<std::string>& list) : kind_(Kind::kList), list_(&list) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  const std::vector<std::string>* list_ = nullptr;
};

std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return SprintfArgs(format, list);
}

}  // namespace quillmar::i18n
