// Errors of the network and HTTP-client layer: end of stream, a connection
// closed locally, a missed deadline and the failure of one HTTP exchange.
// The client and the raw connections produce them; the provider's failure
// classifiers look for them in a cause chain.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace quillmar::http {

// A body or connection ended where more was allowed (a clean end of input).
extern const base::Error kErrEof;  // "EOF"
// Use of a connection after it was closed locally.
extern const base::Error kErrConnClosed;  // "use of closed network connection"
// A Read or Write that passed the connection's deadline.
extern const base::Error kErrIoTimeout;  // "i/o timeout"

// A failure of the network or HTTP-client layer. Every failure to send a
// request and every failure to read a reply body is reported this way, so
// callers can tell network trouble from other failures and ask whether it
// was a timeout.
class NetError : public base::ErrorBase {
 public:
  // op: what was being done ("Post", "read"); url may be empty.
  NetError(std::string op, std::string url, base::Error cause, bool timeout = false)
      : op_(std::move(op)), url_(std::move(url)), cause_{std::move(cause)}, timeout_(timeout) {}

  // "op \"url\": cause", leaving out what is empty.
  std::string Message() const override;
  // The cause.
  std::span<const base::Error> Unwrap() const override { return {cause_, 1}; }

  bool Timeout() const { return timeout_; }
  const std::string& Op() const { return op_; }
  const std::string& Url() const { return url_; }

 private:
  std::string op_;
  std::string url_;
  base::Error cause_[1];
  bool timeout_;
};

}  // namespace quillmar::http
