// Whether a word is one of a few listed in place, as option and name tables
// ask many times over.
#pragma once

#include <initializer_list>
#include <string_view>

namespace quillmar::base {

// Whether value equals one of the words of set.
constexpr bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  for (std::string_view item : set) {
    if (value == item) return true;
  }
  return false;
}

}  // namespace quillmar::base
