// The HTTP client over libcurl's multi interface. No thread of its own: the
// caller of Do drives its transfer until the reply's headers are in, then
// each Read of the body drives it on the reader's thread, receiving straight
// into the reader's buffer, so a transfer can be abandoned the moment its
// context ends and a slow reader slows the transfer instead of growing a
// buffer. Connections are kept alive and reused. Only http and https URLs
// are fetched, and error texts show a URL's password as "***".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "http/client.h"

namespace quillmar::http {

struct CurlClientOptions {
  // Dialing and the TLS handshake together; zero for no limit.
  base::Duration ConnectTimeout{};
  // From the end of sending to the end of the reply's headers; zero for no limit.
  base::Duration ResponseHeaderTimeout{};
  // How long an idle kept-alive connection stays open for reuse.
  base::Duration IdleConnectionTimeout = std::chrono::seconds(90);
  // TCP keep-alive: the idle time before the first probe and the interval
  // between probes; zero leaves the system's values.
  base::Duration TcpKeepAlive{};
  // The proxy URL for a request URL ("" for a direct connection). Without a
  // chooser every connection is direct; proxy variables of the environment
  // are never read here.
  std::function<base::Result<std::string>(const std::string& url)> Proxy;
  // Checks each request's target before it is sent, redirect hops included:
  // given the URL's host (no brackets), its port and whether a proxy carries
  // the request; an error fails the request. For a host name, the addresses
  // returned are the only ones its connection may use (libcurl makes no
  // lookup of its own), so that the address checked is the address dialled.
  std::function<base::Result<std::vector<std::string>>(
      const base::Context& ctx, const std::string& host, int port, bool proxied)>
      ConnectGuard;
  // Follow redirects; when false the first redirect reply is returned as it
  // is.
  bool FollowRedirects = true;
  // The most redirects followed in a row: the next redirect reply fails the
  // request with "stopped after <MaxFollowedRedirects + 1> redirects". Nine
  // by default, so that a chain stops once it has made ten requests.
  int MaxFollowedRedirects = 9;
  // Send every request through an HTTP proxy over a CONNECT tunnel, plain
  // http ones too, instead of handing the proxy the absolute URL; the
  // proxy then sees only the target's host and port.
  bool TunnelThroughProxy = false;
  // A PEM file of the certificate authorities that servers are checked
  // against, in place of the system's; empty: the system's. Tests that serve
  // TLS with a throw-away authority set it.
  std::string CaFile;
  // Header names that never follow a redirect to another host, beyond
  // Authorization, Proxy-Authorization and Cookie which never do.
  std::vector<std::string> SensitiveHeaders;
  // libcurl's receive buffer for one transfer (16 KiB to 1 MiB): the most
  // one read from the connection takes, and so the most a reply body holds
  // ahead of its reader before the transfer pauses. As large as a model
  // stream's read: a larger one only holds more while the consumer lags.
  size_t BodyBufferLimit = 128 * 1024;
};

class CurlClient : public Client {
 public:
  explicit CurlClient(CurlClientOptions options = {});
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // A header field whose name or value could end the line it is sent on
  // (a line break or NUL, or a colon in the name) fails the request before
  // anything is sent.
  [[nodiscard]] base::Result<Response> Do(const base::Context& ctx,
                                          const Request& request) override;
  // Shuts down every pooled connection that no transfer is using, before
  // the next request picks a connection.
  void CloseIdleConnections() override;

  struct Impl;

 private:
  [[nodiscard]] base::Result<Response> DoOnce(const base::Context& ctx, const Request& request);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmar::http
