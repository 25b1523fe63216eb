// Raw TCP connections that libcurl opens in connect-only mode, directly or
// through a proxy: libcurl makes the TCP connection, the proxy's TLS session,
// the CONNECT exchange and the SOCKS5 handshake, and the connection it leaves
// is read and written with curl_easy_recv and curl_easy_send. netclient's
// stream dialers choose the proxy and check the target before calling Dial.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "http/conn.h"
#include "urlutil/url.h"

namespace quillmar::http {

struct DialTarget {
  std::string Host;  // no brackets
  int Port = 0;
  bool Ipv4Only = false;
  bool Ipv6Only = false;
};

struct DialOptions {
  // Dialing, the proxy handshake and its TLS together; the context's
  // deadline shortens it.
  base::Duration ConnectTimeout = std::chrono::seconds(30);
  base::Duration KeepAlive = std::chrono::seconds(30);
  // Trust roots for HTTPS proxies (a PEM file); the system's when empty.
  std::string ProxyCaFile;
};

// One connection to target through proxy (none for a direct connection),
// whose scheme must already be known to be http, https, socks5 or socks5h.
// SOCKS5 hands the target name to the proxy unresolved under both schemes.
// Errors begin with "dial"/"proxy CONNECT"/"TLS handshake" and never show
// the proxy's password; the context's end fails the dial at once.
[[nodiscard]] base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx,
                                                       const std::optional<urlutil::Url>& proxy,
                                                       const DialTarget& target,
                                                       const DialOptions& options);

}  // namespace quillmar::http
