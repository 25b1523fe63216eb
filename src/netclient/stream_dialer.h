// Raw TCP connections that honour the network proxy setting: direct, through
// an HTTP or HTTPS proxy (CONNECT) or through a SOCKS5 proxy (with user name
// and password when the proxy URL carries them; the target name is handed
// to the proxy unresolved). The SSH remote connection and other raw TCP
// users take a StreamDialer so that the setting applies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "http/conn.h"
#include "http/dial.h"
#include "netclient/proxy_spec.h"
#include "urlutil/url.h"

namespace quillmar::netclient {

class StreamDialer {
 public:
  virtual ~StreamDialer() = default;
  // network is "tcp", "tcp4" or "tcp6"; address is "host:port" or "[v6]:port".
  [[nodiscard]] virtual base::Result<std::unique_ptr<http::Conn>> DialContext(
      const base::Context& ctx, std::string_view network, std::string_view address) = 0;
};

// A plain function that serves as a StreamDialer.
class DialerFunc : public StreamDialer {
 public:
  using Func = std::function<base::Result<std::unique_ptr<http::Conn>>(
      const base::Context&, std::string_view network, std::string_view address)>;
  explicit DialerFunc(Func func) : func_(std::move(func)) {}
  // Calls the function with the same arguments.
  base::Result<std::unique_ptr<http::Conn>> DialContext(const base::Context& ctx,
                                                        std::string_view network,
                                                        std::string_view address) override {
    return func_(ctx, network, address);
  }

 private:
  Func func_;
};

// A dialer for the setting: each dial asks the setting's proxy chooser with
// the URL "https://<host>" and connects directly when it names no proxy.
// Fails only for an invalid custom proxy.
[[nodiscard]] base::Result<std::unique_ptr<StreamDialer>> NewStreamDialer(
    const ProxySpec& spec, http::DialOptions options = {});

// One connection to address through proxy (direct when none). Schemes:
// http and https (CONNECT), socks5 and socks5h (SOCKS5).
[[nodiscard]] base::Result<std::unique_ptr<http::Conn>> DialVia(
    const base::Context& ctx, const std::optional<urlutil::Url>& proxy, std::string_view network,
    std::string_view address, const http::DialOptions& options = {});

}  // namespace quillmar::netclient
