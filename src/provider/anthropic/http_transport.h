// The HTTP client of one Messages client, built from the proxy setting in
// its options. Settings that cannot be applied fail here instead of
// quietly connecting directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/http_client.h"
#include "provider/provider.h"

namespace quillmar::provider::anthropic {

// sensitive_headers never follow a redirect to another host.
[[nodiscard]] base::Result<std::unique_ptr<HttpClient>> NewTransport(
    const Extra& extra, bool reject_redirects, std::vector<std::string> sensitive_headers);

}  // namespace quillmar::provider::anthropic
