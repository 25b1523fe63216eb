// Raw TCP connections that honour the network proxy setting: direct, through
// an HTTP or HTTPS proxy (CONNECT) or through a SOCKS5 proxy (with user name
// and password when the proxy URL carries them; the target name is handed
// to the proxy unresolved).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "netclient/conn.h"
#include "netclient/proxy_spec.h"
#include "urlutil/url.h"

namespace quillmar::netclient {

struct DialOptions {
  // Dialing, the proxy handshake and its TLS together; the context's
  // deadline shortens it.
  base::Duration connect_timeout = std::chrono::seconds(30);
  base::Duration keep_alive = std::chrono::seconds(30);
  // Trust roots for HTTPS proxies (a PEM file); the system's when empty.
  std::string proxy_ca_file;
};

// A dialer for the setting: each dial asks the setting's proxy chooser with
// the URL "https://<host>" and connects directly when it names no proxy.
// Fails only for an invalid custom proxy.
[[nodiscard]] base::Result<std::unique_ptr<StreamDialer>> NewStreamDialer(const ProxySpec& spec,
                                                                          DialOptions options = {});

// One connection to address through proxy (direct when none). Schemes:
// http and https (CONNECT), socks5 and socks5h (SOCKS5).
[[nodiscard]] base::Result<std::unique_ptr<Conn>> DialVia(const base::Context& ctx,
                                                          const std::optional<urlutil::Url>& proxy,
                                                          std::string_view network,
                                                          std::string_view address,
                                                          const DialOptions& options = {});

}  // namespace quillmar::netclient
