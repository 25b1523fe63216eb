// The small HTTP client the balance request needs: one GET with headers and
// a bounded body, ended early by its context. The default implementation
// uses libcurl; callers may hand in another (a proxy-aware client, a fake).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quillmar::billing {

struct HttpResponse {
  int Status = 0;
  // At most the requested number of bytes; the rest is never read.
  std::string Body;
};

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  virtual ~HttpClient() = default;
  // Sends a GET and reads at most max_body bytes of the answer. A transport
  // failure, or the end of ctx, is an error that never holds header values.
  [[nodiscard]] virtual base::Result<HttpResponse> Get(const base::Context& ctx,
                                                       const std::string& url,
                                                       const Headers& headers,
                                                       std::size_t max_body) = 0;
};

// A libcurl client with an overall time limit per request. It follows up to
// ten redirects over HTTP(S) only, never carrying an Authorization header to
// another host, and honours the usual proxy environment variables.
std::unique_ptr<HttpClient> NewCurlHttpClient(base::Duration timeout);

}  // namespace quillmar::billing
