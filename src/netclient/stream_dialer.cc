#include "netclient/stream_dialer.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "netclient/proxy_chooser.h"

namespace quillmar::netclient {
namespace {

bool IsHostChar(char c) { return base::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_'; }

// "host:port" or "[v6]:port" with a plain host name or address and a port
// of 1 to 65535. Everything else is refused before any byte is sent, so a
// target can never smuggle header lines or a different request into the
// proxy exchange.
base::Result<http::DialTarget> ParseTarget(std::string_view address) {
  auto invalid = [&] {
    return base::Failf("netclient: invalid dial address {}", base::Quote(address));
  };
  http::DialTarget target;
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return invalid();
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    bool has_colon = false;
    for (char c : host) {
      if (c == ':') has_colon = true;
      if (!base::IsAsciiHexDigit(c) && c != ':' && c != '.') return invalid();
    }
    if (!has_colon) return invalid();
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    for (char c : host) {
      if (!IsHostChar(c)) return invalid();
    }
  }
  if (host.empty() || port.empty() || port.size() > 5) return invalid();
  int number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return invalid();
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) return invalid();
  target.Host = std::string(host);
  target.Port = number;
  return target;
}

class ProxyStreamDialer : public StreamDialer {
 public:
  ProxyStreamDialer(std::optional<ProxyChooser> chooser, http::DialOptions options)
      : chooser_(std::move(chooser)), options_(std::move(options)) {}

  base::Result<std::unique_ptr<http::Conn>> DialContext(const base::Context& ctx,
                                                        std::string_view network,
                                                        std::string_view address) override {
    std::optional<urlutil::Url> proxy;
    if (chooser_) {
      // The chooser sees the dial as an https request to the target host.
      urlutil::Url request;
      request.Scheme = "https";
      request.Host = std::string(address);
      if (base::Result<http::DialTarget> target = ParseTarget(address)) {
        request.Host =
            target->Host.find(':') != std::string::npos ? "[" + target->Host + "]" : target->Host;
      }
      base::Result<std::optional<urlutil::Url>> chosen = (*chooser_)(request);
      if (!chosen) return base::Fail(chosen.error());
      proxy = std::move(*chosen);
    }
    return DialVia(ctx, proxy, network, address, options_);
  }

 private:
  const std::optional<ProxyChooser> chooser_;
  const http::DialOptions options_;
};

}  // namespace

base::Result<std::unique_ptr<StreamDialer>> NewStreamDialer(const ProxySpec& spec,
                                                            http::DialOptions options) {
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc(spec);
  if (!chooser) return base::Fail(chooser.error());
  return std::unique_ptr<StreamDialer>(
      std::make_unique<ProxyStreamDialer>(std::move(*chooser), std::move(options)));
}

base::Result<std::unique_ptr<http::Conn>> DialVia(const base::Context& ctx,
                                                  const std::optional<urlutil::Url>& proxy,
                                                  std::string_view network,
                                                  std::string_view address,
                                                  const http::DialOptions& options) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return base::Failf("netclient: unsupported network {}", base::Quote(network));
  }
  base::Result<http::DialTarget> target = ParseTarget(address);
  if (!target) return base::Fail(target.error());
  target->Ipv4Only = network == "tcp4";
  target->Ipv6Only = network == "tcp6";
  if (proxy) {
    std::string scheme = base::ToLower(proxy->Scheme);
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
      return base::Failf("netclient: unsupported proxy scheme {} for stream dial",
                         base::Quote(proxy->Scheme));
    }
    if (proxy->Hostname().empty()) return base::Failf("netclient: proxy URL has no host");
  }
  base::Result<std::unique_ptr<http::Conn>> conn = http::Dial(ctx, proxy, *target, options);
  if (!conn) return base::Fail(base::Wrap(conn.error(), "netclient"));
  return conn;
}

}  // namespace quillmar::netclient
