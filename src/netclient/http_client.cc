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
  if (timeouts.Dial.count() != 0 || timeouts.KeepAlive.count() != 0) {
    dial = timeouts.Dial;
    keep_alive = timeouts.KeepAlive;
  }
  options.TcpKeepAlive = keep_alive;
  base::Duration tls = timeouts.TlsHandshake.count() != 0 ? timeouts.TlsHandshake : seconds(10);
  // libcurl bounds dialing and the TLS handshake together.
  options.ConnectTimeout = dial.count() > 0 ? dial + tls : base::Duration{};
  options.ResponseHeaderTimeout = timeouts.ResponseHeader;
  if (!chooser) {
    // Every request direct: an empty answer also keeps libcurl away from
    // the proxy variables.
    options.Proxy = [](const std::string&) -> base::Result<std::string> { return std::string(); };
    return options;
  }
  options.Proxy = [chooser =
                       std::move(*chooser)](const std::string& url) -> base::Result<std::string> {
    base::Result<urlutil::Url> request = urlutil::Parse(url);
    if (!request) return base::Fail(request.error());
    // libcurl finds a host in "http:/host" and "http:///host" where ours
    // reads none; the chooser must not decide for a host it cannot see.
    if (request->Hostname().empty()) return base::Failf("request URL has no host");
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

base::Result<std::unique_ptr<http::Client>> NewHttpClient(const HttpTimeouts& timeouts,
                                                          const ProxySpec& spec) {
  base::Result<http::CurlClientOptions> options = NewTransport(timeouts, spec);
  if (!options) return base::Fail(options.error());
  return std::unique_ptr<http::Client>(std::make_unique<http::CurlClient>(std::move(*options)));
}

}  // namespace quillmar::netclient
