// Internal: connections opened by libcurl in connect-only mode. libcurl
// makes the TCP connection, the proxy's TLS session, the CONNECT exchange
// and the SOCKS5 handshake; the connection it leaves is read and written
// with curl_easy_recv and curl_easy_send.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "netclient/conn.h"
#include "netclient/stream_dialer.h"
#include "urlutil/url.h"

namespace quillmar::netclient::detail {

struct CurlDialTarget {
  std::string host;  // no brackets
  int port = 0;
  bool ipv4_only = false;
  bool ipv6_only = false;
};

// proxy: none for a direct connection; its scheme is already known to be
// http, https, socks5 or socks5h.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> CurlDial(const base::Context& ctx,
                                                           const std::optional<urlutil::Url>& proxy,
                                                           const CurlDialTarget& target,
                                                           const DialOptions& options);

}  // namespace quillmar::netclient::detail
