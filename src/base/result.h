// Result<T> is the return type of every fallible function: a value or an
// Error. Fail(err) builds the error side; `return {};` is the success of a
// Result<void>.
//
// The type is [[nodiscard]] and the build turns an ignored one into an error,
// so a failure can't be lost by forgetting to look at it. A caller that means
// to ignore one says so with a cast to void and a comment saying why.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace quillmar::base {

// The error side of a Result, as returned by Fail.
using Failure = std::unexpected<Error>;

template <class T>
class Result;

namespace detail {
// What a Result<T> is built from as a value: anything T is constructible
// from, except a Result or a Failure.
template <class U, class T>
concept ResultValue =
    !std::is_same_v<std::remove_cvref_t<U>, Result<T>> &&
    !std::is_same_v<std::remove_cvref_t<U>, Failure> && std::is_constructible_v<T, U>;
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // A value-initialized T (where T has a default constructor).
  Result() = default;
  // A value, converted as T's own constructors allow (implicitly only where
  // T converts implicitly).
  template <detail::ResultValue<T> U = std::remove_cv_t<T>>
  explicit(!std::is_convertible_v<U, T>) Result(U&& value)
      : storage_(std::in_place, std::forward<U>(value)) {}
  Result(Failure failure) : storage_(std::move(failure)) {}

  bool has_value() const { return storage_.has_value(); }
  explicit operator bool() const { return storage_.has_value(); }

  // The value; throws std::bad_expected_access on the error side.
  T& value() & { return storage_.value(); }
  const T& value() const& { return storage_.value(); }
  T&& value() && { return std::move(storage_).value(); }
  // The value, which must be there.
  T& operator*() & { return *storage_; }
  const T& operator*() const& { return *storage_; }
  T&& operator*() && { return *std::move(storage_); }
  T* operator->() { return storage_.operator->(); }
  const T* operator->() const { return storage_.operator->(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return storage_.value_or(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return std::move(storage_).value_or(std::forward<U>(fallback));
  }

  // The error, which must be there.
  const Error& error() const& { return storage_.error(); }
  Error&& error() && { return std::move(storage_).error(); }

 private:
  std::expected<T, Error> storage_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Failure failure) : storage_(std::move(failure)) {}

  bool has_value() const { return storage_.has_value(); }
  explicit operator bool() const { return storage_.has_value(); }
  // Throws std::bad_expected_access on the error side.
  void value() const { storage_.value(); }

  // The error, which must be there.
  const Error& error() const& { return storage_.error(); }
  Error&& error() && { return std::move(storage_).error(); }

 private:
  std::expected<void, Error> storage_;
};

[[nodiscard]] inline Failure Fail(Error err) { return Failure(std::move(err)); }

template <class... Args>
[[nodiscard]] Failure Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(Errorf(format, std::forward<Args>(args)...));
}

}  // namespace quillmar::base
