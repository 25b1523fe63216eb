// "web_fetch": the read-only built-in tool through which the model reads one
// web resource. It sends a single GET to an http(s) URL through the
// session's proxy settings and returns the body as text (HTML reduced to
// readable text) under a line giving the status, content type and size.
// Every connection, redirect hops included, passes the fetch guard, which
// refuses addresses inside the local network.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "netclient/proxy_spec.h"
#include "tool/builtin/web/fetch_address_guard.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::web {

// The most body bytes read per call; the rest is neither read nor reported.
inline constexpr size_t kMaxFetchBodyBytes = 1 << 20;

struct WebFetchOptions {
  // The configuration's network proxy settings; the zero value is "auto".
  netclient::ProxySpec Proxy;
  FetchGuard Guard;
  // Covers the whole call, redirects and body included, and each connection
  // attempt.
  base::Duration Timeout = std::chrono::seconds(15);
  // Certificate authorities in place of the system's (a PEM file); empty:
  // the system's. Only tests that serve TLS themselves set it.
  std::string CaFile;
};

class WebFetch : public Tool, public SnipHintProvider {
 public:
  explicit WebFetch(WebFetchOptions options = {}) : options_(std::move(options)) {}

  std::string Description() const override;
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "web_fetch"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override;
  tool::SnipHint SnipHint() const override;

  const WebFetchOptions& Options() const { return options_; }

 private:
  WebFetchOptions options_;
};

// The status as a server sends it: the code, a space and the reason phrase.
std::string StatusLine(int status);

// Whether a body's first 512 bytes show an HTML document.
bool LooksLikeHtml(std::string_view body);

}  // namespace quillmar::tool::web
