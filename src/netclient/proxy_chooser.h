// Which proxy, if any, serves one outgoing request, by the mode of the
// proxy setting: the environment ("env"), nothing ("off"), the custom proxy
// ("custom") or the environment and then the operating system ("auto"),
// with the setting's direct hosts always reached directly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "netclient/proxy_spec.h"
#include "urlutil/url.h"

namespace quillmar::netclient {

// The proxy for a request URL (only the URL matters), none for a direct
// connection, or a failure of this request. Safe to call from many threads.
using ProxyChooser =
    std::function<base::Result<std::optional<urlutil::Url>>(const urlutil::Url& request)>;

// The conventional proxy variables, read once when a chooser is built.
struct ProxyEnvironment {
  std::string HttpProxy;   // HTTP_PROXY, else http_proxy
  std::string HttpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string NoProxy;     // NO_PROXY, else no_proxy
  static ProxyEnvironment FromProcess();
};

// The operating system's proxy for a request (sysproxy::ForURL by default).
using SystemProxyLookup = std::function<std::optional<urlutil::Url>(const urlutil::Url& request)>;

// The chooser of a setting; none for mode "off". Fails only for an invalid
// custom proxy.
[[nodiscard]] base::Result<std::optional<ProxyChooser>> ProxyFunc(const ProxySpec& spec);
// The same with the environment and the system lookup given.
[[nodiscard]] base::Result<std::optional<ProxyChooser>> ProxyFunc(const ProxySpec& spec,
                                                                  ProxyEnvironment env,
                                                                  SystemProxyLookup system);

}  // namespace quillmar::netclient
