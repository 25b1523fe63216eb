#include "base/error.h"

#include <fmt/format.h>

#include <cstring>

#include "base/ascii.h"

namespace quillmar::base {

std::span<const Error> ErrorBase::Unwrap() const { return {}; }
bool ErrorBase::Is(const Error&) const { return false; }

namespace {

class TextError : public ErrorBase {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string message, Error cause)
      : message_(std::move(message)), cause_{std::move(cause)} {}
  std::string Message() const override { return message_; }
  std::span<const Error> Unwrap() const override { return {cause_, 1}; }

 private:
  std::string message_;
  Error cause_[1];
};

class JoinedError : public ErrorBase {
 public:
  explicit JoinedError(std::vector<Error> errors) : errors_(std::move(errors)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i > 0) out += '\n';
      out += errors_[i].Message();
    }
    return out;
  }
  std::span<const Error> Unwrap() const override { return errors_; }

 private:
  std::vector<Error> errors_;
};

}  // namespace

Error New(std::string message) { return Make<TextError>(std::move(message)); }

Error Wrap(const Error& cause, std::string_view prefix) {
  if (!cause) return {};
  std::string message(prefix);
  message += ": ";
  message += cause.Message();
  return Make<WrappedError>(std::move(message), cause);
}

Error WrapWithMessage(const Error& cause, std::string message) {
  if (!cause) return {};
  return Make<WrappedError>(std::move(message), cause);
}

Error Join(std::vector<Error> errors) {
  std::erase_if(errors, [](const Error& e) { return !e; });
  if (errors.empty()) return {};
  return Make<JoinedError>(std::move(errors));
}

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  return detail::WalkChain(err, [&](const Error& e) { return e == target || e.Get()->Is(target); });
}

const Error kErrNotExist = New("file does not exist");
const Error kErrExist = New("file already exists");
const Error kErrPermission = New("permission denied");
const Error kErrUnexpectedEof = New("unexpected EOF");

std::string OsError::Message() const {
  std::string text = std::strerror(code_);
  // strerror capitalises; the convention is lower-case messages.
  if (!text.empty()) text[0] = ToAsciiLower(text[0]);
  std::string out = op_;
  if (!path_.empty()) {
    if (!out.empty()) out += ' ';
    out += path_;
  }
  if (!out.empty()) out += ": ";
  return out + text;
}

bool OsError::Is(const Error& target) const {
  if (target == kErrNotExist) return code_ == ENOENT || code_ == ENOTDIR;
  if (target == kErrExist) return code_ == EEXIST || code_ == ENOTEMPTY;
  if (target == kErrPermission) return code_ == EACCES || code_ == EPERM;
  return false;
}

Error OsErrorFrom(std::string op, std::string path, int code) {
  return Make<OsError>(std::move(op), std::move(path), code);
}

int ErrnoOf(const Error& err) {
  const OsError* os = As<OsError>(err);
  return os ? os->Code() : 0;
}

}  // namespace quillmar::base

fmt::format_context::iterator fmt::formatter<quillmar::base::Error>::format(
    const quillmar::base::Error& err, format_context& ctx) const {
  return fmt::formatter<std::string_view>::format(err.Message(), ctx);
}
