#include "provider/anthropic/http_transport.h"

#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "netclient/proxy_spec.h"

namespace quillmar::provider::anthropic {

using namespace std::chrono_literals;

base::Result<std::unique_ptr<http::Client>> NewTransport(
    const netclient::ProxySpec& proxy, bool reject_redirects,
    std::vector<std::string> sensitive_headers) {
  base::Result<http::CurlClientOptions> options = netclient::NewTransport(
      {.Dial = 30s, .KeepAlive = 30s, .TlsHandshake = 15s, .ResponseHeader = 300s}, proxy);
  if (!options) return base::Fail(options.error());
  options->FollowRedirects = !reject_redirects;
  options->SensitiveHeaders = std::move(sensitive_headers);
  return std::unique_ptr<http::Client>(std::make_unique<http::CurlClient>(std::move(*options)));
}

}  // namespace quillmar::provider::anthropic
