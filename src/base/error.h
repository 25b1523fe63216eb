// Error values: a message, an optional kept cause, matching by identity (Is)
// or by type (As) through the whole chain. Every fallible function in the
// project returns Result<T> (base/result.h): a value or an Error.
//
// An Error is a cheap, copyable, immutable handle. A default-constructed
// Error is "no error" and tests false.
#pragma once

#include <fmt/core.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::base {

class Error;

// Base of every error kind. Typed errors derive from it and are matched with
// As<T>; an error that wraps others returns them from Unwrap().
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  // The errors this one wraps, searched by Is and As. Most wrap one or none.
  virtual std::span<const Error> Unwrap() const;
  // Extra matching beyond identity: lets an error say it "is" a sentinel
  // (an OS error with ENOENT is kErrNotExist).
  virtual bool Is(const Error& target) const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  // The text of the whole chain; empty for no error.
  std::string Message() const { return impl_ ? impl_->Message() : std::string(); }
  const ErrorBase* Get() const { return impl_.get(); }

  // Identity: two handles are equal when they refer to the same error value.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// A leaf error with a fixed text. Sentinels are made once:
//   inline const Error kErrClosed = New("closed");
[[nodiscard]] Error New(std::string message);

// A typed error value: Make<MyError>(args...) builds an Error holding MyError.
template <class T, class... Args>
[[nodiscard]] Error Make(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// Formats a leaf error: Errorf("bad value {}", v).
template <class... Args>
[[nodiscard]] Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// "prefix: cause", keeping the cause for Is and As: Wrapf(err, "config {}", path)
// reads "config /a/b: <cause>".
// Wrapping no error gives no error.
[[nodiscard]] Error Wrap(const Error& cause, std::string_view prefix);
template <class... Args>
[[nodiscard]] Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(cause, fmt::format(format, std::forward<Args>(args)...));
}
// An error with exactly the given text that still wraps cause, for texts
// where the cause is not at the end ("open <cause> (retry later)").
[[nodiscard]] Error WrapWithMessage(const Error& cause, std::string message);

// One error holding every given error that is set, their texts separated by
// newlines, each still matchable. No error when none is set.
[[nodiscard]] Error Join(std::vector<Error> errors);

// True when err or anything it wraps is target (identity), or says so
// through ErrorBase::Is.
bool Is(const Error& err, const Error& target);

// The first error in the chain (depth first) of type T, or nullptr.
template <class T>
const T* As(const Error& err);

// ---- operating-system errors -------------------------------------------

// A failed system call: "open /a/b: no such file or directory". Keeps errno
// so callers can test for EXDEV, ENOENT, EAGAIN and the like.
class OsError : public ErrorBase {
 public:
  OsError(std::string op, std::string path, int code)
      : op_(std::move(op)), path_(std::move(path)), code_(code) {}
  // "op path: reason", or "op: reason" without a path.
  std::string Message() const override;
  // Matches kErrNotExist, kErrExist and kErrPermission by errno.
  bool Is(const Error& target) const override;
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Code() const { return code_; }

 private:
  std::string op_;
  std::string path_;
  int code_;
};

// OsErrorFrom("open", path) captures the current errno.
[[nodiscard]] Error OsErrorFrom(std::string op, std::string path = {}, int code = errno);
// The errno of the first OsError in the chain, or 0.
int ErrnoOf(const Error& err);

// Sentinels matched by OS errors with the corresponding errno.
extern const Error kErrNotExist;    // ENOENT, ENOTDIR
extern const Error kErrExist;       // EEXIST, ENOTEMPTY
extern const Error kErrPermission;  // EACCES, EPERM
extern const Error kErrUnexpectedEof;

// ---- implementation of As ----------------------------------------------

namespace detail {
template <class Visit>
bool WalkChain(const Error& err, const Visit& visit, int depth = 0) {
  if (!err || depth > 256) return false;
  if (visit(err)) return true;
  for (const Error& inner : err.Get()->Unwrap()) {
    if (WalkChain(inner, visit, depth + 1)) return true;
  }
  return false;
}
}  // namespace detail

template <class T>
const T* As(const Error& err) {
  const T* found = nullptr;
  detail::WalkChain(err, [&](const Error& e) {
    found = dynamic_cast<const T*>(e.Get());
    return found != nullptr;
  });
  return found;
}

}  // namespace quillmar::base

// Formats as the error's text. Defined in error.cc, so that this widely
// included header needs only fmt's core.
template <>
struct fmt::formatter<quillmar::base::Error> : fmt::formatter<std::string_view> {
  format_context::iterator format(const quillmar::base::Error& err, format_context& ctx) const;
};
