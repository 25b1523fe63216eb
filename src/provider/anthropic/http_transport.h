// The HTTP client of one Messages client, built from the network proxy
// setting in its options with the client's timeouts. A setting that cannot
// be applied fails construction instead of quietly connecting directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "http/client.h"
#include "netclient/proxy_spec.h"

namespace quillmar::provider::anthropic {

// Fails for a proxy setting that cannot be used. With reject_redirects the
// first redirect reply is returned as it is; sensitive_headers never follow
// a redirect to another host.
[[nodiscard]] base::Result<std::unique_ptr<http::Client>> NewTransport(
    const netclient::ProxySpec& proxy, bool reject_redirects,
    std::vector<std::string> sensitive_headers);

}  // namespace quillmar::provider::anthropic
