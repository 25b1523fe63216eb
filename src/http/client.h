// One HTTP exchange: a request, a reply whose body streams, and the client
// interface that sends one. The model clients, the model-list probes and the
// balance request all send through it; CurlClient (curl_client.h) is the
// implementation, and tests may put a fake in its place.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "http/headers.h"

namespace quillmar::http {

struct Request {
  std::string Method = "POST";
  std::string Url;
  Headers Headers;
  std::string Body;
};

// The body of a reply, read as it arrives. Read and Close may be called from
// different threads; Close unblocks a waiting Read.
class Body {
 public:
  virtual ~Body() = default;
  // Up to buffer.size() bytes; 0 at the clean end of the body. Fails with a
  // NetError when the connection broke, the request context's error when it
  // ended, and ErrBodyClosed after Close.
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  // Releases the connection; reading further fails. Safe to call twice.
  virtual void Close() = 0;
  // Reads and drops the rest of the body, at most limit bytes for at most
  // grace, then closes it: a reply that ends in that time leaves its
  // connection to be reused. Closes at once where that cannot be done.
  virtual void Drain(base::Duration /*grace*/, size_t /*limit*/) { Close(); }
};

// Read on a body after Close: "http: read on closed response body".
extern const base::Error kErrBodyClosed;

struct Response {
  int Status = 0;
  Headers Headers;
  std::shared_ptr<Body> Body;  // never null; the caller closes it
};

// Sends one request. The context covers the whole exchange, reading the
// body included: when it ends, the transfer is abandoned.
class Client {
 public:
  virtual ~Client() = default;
  [[nodiscard]] virtual base::Result<Response> Do(const base::Context& ctx,
                                                  const Request& request) = 0;
  // Closes the kept-alive connections no request is using; requests in
  // flight keep theirs. Nothing for a client that pools none.
  virtual void CloseIdleConnections() {}
};

// Reads the rest of a body into a string, at most limit bytes (the rest is
// left unread).
[[nodiscard]] base::Result<std::string> ReadBody(Body& body,
                                                 size_t limit = static_cast<size_t>(-1));

}  // namespace quillmar::http
