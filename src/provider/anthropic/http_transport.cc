#include "provider/anthropic/http_transport.h"

#include "provider/curl_http_client.h"

namespace quillmar::provider::anthropic {

using namespace std::chrono_literals;

base::Result<std::unique_ptr<HttpClient>> NewTransport(const Extra& extra, bool reject_redirects,
                                                       std::vector<std::string> sensitive_headers) {
  // Proxy settings are applied by the proxy-aware client builder; without it
  // a given setting cannot be honoured, and connecting directly instead
  // would silently bypass the user's proxy.
  if (extra.contains("proxy_spec")) {
    return base::Fail(base::New("proxy settings cannot be applied by this build"));
  }
  CurlHttpClientOptions options;
  options.connect_timeout = 30s + 15s;
  options.response_header_timeout = 300s;
  options.idle_connection_timeout = 30s;
  options.follow_redirects = !reject_redirects;
  options.sensitive_headers = std::move(sensitive_headers);
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace quillmar::provider::anthropic
