// The HTTP exchange that model clients make: a request, a reply whose body
// streams, and the client interface that sends one. The libcurl transport
// (curl_http_client.h) implements it; tests may put a fake in its place.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::provider {

// Header fields in the order given; names compare case-insensitively.
class HttpHeaders {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first value of the name; "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// The body of a reply, read as it arrives. Read and Close may be called from
// different threads; Close unblocks a waiting Read.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Up to buffer.size() bytes; 0 at the clean end of the body. Fails with a
  // NetError when the connection broke, the request context's error when it
  // ended, and ErrBodyClosed after Close.
  [[nodiscard]] virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  // Releases the connection; reading further fails. Safe to call twice.
  virtual void Close() = 0;
};

// Read on a body after Close: "http: read on closed response body".
extern const base::Error ErrBodyClosed;

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::shared_ptr<HttpBody> body;  // never null; the caller closes it
};

// Sends one request. The context covers the whole exchange, reading the
// body included: when it ends, the transfer is abandoned.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  [[nodiscard]] virtual base::Result<HttpResponse> Do(const base::Context& ctx,
                                                      const HttpRequest& request) = 0;
  // Closes the kept-alive connections no request is using; requests in
  // flight keep theirs. Nothing for a client that pools none.
  virtual void CloseIdleConnections() {}
};

// Reads the rest of a body into a string, at most limit bytes (the rest is
// left unread).
[[nodiscard]] base::Result<std::string> ReadBody(HttpBody& body,
                                                 size_t limit = static_cast<size_t>(-1));

}  // namespace quillmar::provider
