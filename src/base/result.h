// Result<T> is the return type of every fallible function: a value or an
// Error. Fail(err) builds the error side.
#pragma once

#include <expected>

#include "base/error.h"

namespace quillmar::base {

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(Errorf(format, std::forward<Args>(args)...));
}

// Turns an Error (possibly none) into Result<void>.
inline Result<void> ToResult(const Error& err) {
  if (err) return Fail(err);
  return {};
}

}  // namespace quillmar::base
