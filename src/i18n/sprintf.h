// Fills the placeholders of the message texts: %s and %v print a
// value in its default form, %d an integer in decimal, %q a string in double
// quotes with escapes, %% a percent sign. A width ("%6s") pads on the left,
// "-" ("%-6s") on the right, counting characters. A mistake shows in the
// text instead of failing: a missing argument gives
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
  enum class ArgKind { kText, kSigned, kUnsigned, kFloat, kBool, kError, kList };

  FormatArg(std::string_view text) : kind_(ArgKind::kText), text_(text) {}
  FormatArg(const std::string& text) : kind_(ArgKind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(ArgKind::kText), text_(text) {}
  FormatArg(bool value) : kind_(ArgKind::kBool), unsigned_(value ? 1 : 0) {}
  template <std::signed_integral T>
  FormatArg(T value) : kind_(ArgKind::kSigned), signed_(value) {}
  template <std::unsigned_integral T>
  FormatArg(T value) : kind_(ArgKind::kUnsigned), unsigned_(value) {}
  FormatArg(double value) : kind_(ArgKind::kFloat), float_(value) {}
  FormatArg(const base::Error& error) : kind_(ArgKind::kError), text_(error.Message()) {}
  FormatArg(const std::vector<std::string>& list) : kind_(ArgKind::kList), list_(&list) {}

  ArgKind Kind() const { return kind_; }
  std::string_view Text() const { return text_; }
  int64_t SignedValue() const { return signed_; }
  uint64_t UnsignedValue() const { return unsigned_; }
  double FloatValue() const { return float_; }
  const std::vector<std::string>& List() const { return *list_; }

 private:
  ArgKind kind_;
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
