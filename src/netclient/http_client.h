// Outbound HTTP clients built from the network proxy setting: the model
// clients, model-list probes and every other HTTP caller get their client
// here, with the caller's timeouts and the setting's proxy chosen per
// request.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "http/curl_client.h"
#include "netclient/proxy_chooser.h"
#include "netclient/proxy_spec.h"

namespace quillmar::netclient {

// Zero leaves a value at its default: dialing 30 s, keep-alive 30 s, TLS
// handshake 10 s, no response-header limit.
struct HttpTimeouts {
  base::Duration Dial{};
  base::Duration KeepAlive{};
  base::Duration TlsHandshake{};
  base::Duration ResponseHeader{};
};

// The transport settings of a client for the setting; callers may adjust
// them (redirect policy, sensitive headers) before building the client.
// Fails only for an invalid custom proxy.
[[nodiscard]] base::Result<http::CurlClientOptions> NewTransport(const HttpTimeouts& timeouts,
                                                                 const ProxySpec& spec);

// A client over NewTransport's settings.
[[nodiscard]] base::Result<std::unique_ptr<http::Client>> NewHttpClient(
    const HttpTimeouts& timeouts, const ProxySpec& spec);

// Transport settings with a given chooser (none: every request direct).
http::CurlClientOptions TransportWithChooser(const HttpTimeouts& timeouts,
                                             std::optional<ProxyChooser> chooser);

}  // namespace quillmar::netclient
