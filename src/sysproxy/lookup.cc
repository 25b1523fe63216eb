#include "sysproxy/lookup.h"

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "sysproxy/proxy_list.h"

namespace quillmar::sysproxy {
namespace {

std::optional<urlutil::Url> ScriptProxy(SystemProxySettings& settings, const urlutil::Url& url,
                                        const std::optional<std::string>& script_url,
                                        std::string_view scheme) {
  AutoProxyOptions options;
  if (script_url) {
    options.Flags = kAutoProxyConfigUrl;
    options.AutoConfigUrl = *script_url;
  } else {
    options.Flags = kAutoProxyAutoDetect;
    options.AutoDetectFlags = kAutoDetectDhcp | kAutoDetectDnsA;
  }
  options.AutoLogonIfChallenged = true;
  std::optional<std::string> list = settings.ScriptProxyList(url.String(), options);
  if (!list) return std::nullopt;
  return ParseProxyList(*list, scheme);
}

}  // namespace

std::optional<urlutil::Url> ForUrl(const urlutil::Url* url) {
  return ForUrl(url, PlatformSystemProxySettings());
}

std::optional<urlutil::Url> ForUrl(const urlutil::Url* url, SystemProxySettings& settings) {
  if (url == nullptr) return std::nullopt;
  std::string host = url->Hostname();
  base::Result<UserProxySettings> user = settings.CurrentUser();
  if (!user) {
    base::LogDebug("sysproxy: WinHttpGetIEProxyConfigForCurrentUser failed",
                   {base::ErrAttr(user.error()), {"host", host}});
    return std::nullopt;
  }
  std::string scheme = url->Scheme.empty() ? "http" : base::ToLower(url->Scheme);
  if (user->Proxy && !Bypassed(host, user->ProxyBypass.value_or(""))) {
    if (std::optional<urlutil::Url> proxy = ParseProxyList(*user->Proxy, scheme)) return proxy;
  }
  // A bypassed host still asks the script: the bypass list belongs to the
  // static proxy only.
  if (user->AutoDetect || user->AutoConfigUrl) {
    if (std::optional<urlutil::Url> proxy =
            ScriptProxy(settings, *url, user->AutoConfigUrl, scheme)) {
      return proxy;
    }
  }
  base::LogDebug("sysproxy: no system proxy applies; using a direct connection",
                 {{"host", host},
                  {"static_proxy", user->Proxy.has_value()},
                  {"auto_detect", user->AutoDetect},
                  {"pac_url", user->AutoConfigUrl.has_value()}});
  return std::nullopt;
}

}  // namespace quillmar::sysproxy
