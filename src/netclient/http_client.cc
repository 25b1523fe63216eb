#include "netclient/http_client.h"

#include <chrono>
#include <string>

#include "base/text.h"

namespace quillmar::netclient {
namespace {

using std::chrono::seconds;

// The proxy URL as libcurl takes it. SOCKS5 proxies get the target name
// unresolved under both schemes, as the stream dialer does.
std::string CurlProxyUrl(const urlutil::Url& proxy) {
  urlutil::Url copy = proxy;
  copy.Scheme = base::ToLower(copy.Scheme);
  if (copy.Scheme == "socks5") copy.Scheme = "socks5h";
  return copy.String();
}

}  // namespace

http::CurlClientOptions TransportWithChooser(const HttpTimeouts& timeouts,
                                             std::optional<ProxyChooser> chooser) {
  http::CurlClientOptions options;
  base::Duration dial = seconds(30);
  base::Duration keep_alive = seconds(30);
  if (timeouts.dial.count() != 0 || timeouts.keep_alive.count() != 0) {
    dial = timeouts.dial;
    keep_alive = timeouts.keep_alive;
  }
  options.tcp_keep_alive = keep_alive;
  base::Duration tls = timeouts.tls_handshake.count() != 0 ? timeouts.tls_handshake : seconds(10);
  // libcurl bounds dialing and the TLS handshake together.
  options.connect_timeout = dial.count() > 0 ? dial + tls : base::Duration{};
  options.response_header_timeout = timeouts.response_header;
  if (!chooser) {
    // Every request direct: an empty answer also keeps libcurl away from
    // the proxy variables.
    options.proxy = [](const std::string&) -> base::Result<std::string> { return std::string(); };
    return options;
  }
  options.proxy = [chooser =
                       std::move(*chooser)](const std::string& url) -> base::Result<std::string> {
    base::Result<urlutil::Url> request = urlutil::Parse(url);
    if (!request) return base::Fail(request.error());
    base::Result<std::optional<urlutil::Url>> proxy = chooser(*request);
    if (!proxy) return base::Fail(proxy.error());
    return *proxy ? CurlProxyUrl(**proxy) : std::string();
  };
  return options;
}

base::Result<http::CurlClientOptions> NewTransport(const HttpTimeouts& timeouts,
                                                   const ProxySpec& spec) {
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc(spec);
  if (!chooser) return base::Fail(chooser.error());
  return TransportWithChooser(timeouts, std::move(*chooser));
}

base::Result<std::unique_ptr<http::Client>> NewHTTPClient(const HttpTimeouts& timeouts,
                                                          const ProxySpec& spec) {
  base::Result<http::CurlClientOptions> options = NewTransport(timeouts, spec);
  if (!options) return base::Fail(options.error());
  return std::unique_ptr<http::Client>(std::make_unique<http::CurlClient>(std::move(*options)));
}

}  // namespace quillmar::netclient
