// Whether an optional collaborator (a sink, a provider, a capability) is
// really present. A holder that holds nothing, or holds a null reference of
// some concrete type, counts as absent.
#pragma once

#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillmar::nilutil {

namespace detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
}  // namespace detail

// Absent: nullptr; a null typed pointer; a null smart pointer or empty
// std::function (anything that compares equal to nullptr); an empty
// std::any; an empty std::optional, or one holding an absent value.
// Never absent: numbers, enums, strings, records, arrays and untyped void*
// pointers (an address, not a reference to a collaborator).
template <class T>
constexpr bool IsNil(const T& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Plain, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_pointer_v<Plain>) {
    if constexpr (std::is_void_v<std::remove_cv_t<std::remove_pointer_t<Plain>>>) {
      return false;
    } else {
      return value == nullptr;
    }
  } else if constexpr (std::is_arithmetic_v<Plain> || std::is_enum_v<Plain> ||
                       std::is_array_v<Plain> || std::is_same_v<Plain, std::string> ||
                       std::is_same_v<Plain, std::string_view>) {
    return false;
  } else if constexpr (detail::kIsOptional<Plain>) {
    return !value.has_value() || IsNil(*value);
  } else if constexpr (std::is_same_v<Plain, std::any>) {
    return !value.has_value();
  } else if constexpr (requires { value == nullptr; }) {
    return value == nullptr;
  } else {
    return false;
  }
}

}  // namespace quillmar::nilutil
