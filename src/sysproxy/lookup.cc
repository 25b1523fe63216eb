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
    options.flags = kAutoProxyConfigUrl;
    options.auto_config_url = *script_url;
  } else {
    options.flags = kAutoProxyAutoDetect;
    options.auto_detect_flags = kAutoDetectDhcp | kAutoDetectDnsA;
  }
  options.auto_logon_if_challenged = true;
  std::optional<std::string> list = settings.ScriptProxyList(url.String(), options);
  if (!list) return std::nullopt;
  return ParseProxyList(*list, scheme);
}

}  // namespace

std::optional<urlutil::Url> ForURL(const urlutil::Url* url) {
  return ForURL(url, PlatformSystemProxySettings());
}

std::optional<urlutil::Url> ForURL(const urlutil::Url* url, SystemProxySettings& settings) {
  if (url == nullptr) return std::nullopt;
  std::string host = url->Hostname();
  base::Result<UserProxySettings> user = settings.CurrentUser();
  if (!user) {
    base::LogDebug("sysproxy: WinHttpGetIEProxyConfigForCurrentUser failed",
                   {base::ErrAttr(user.error()), {"host", host}});
    return std::nullopt;
  }
  std::string scheme = url->scheme.empty() ? "http" : base::ToLower(url->scheme);
  if (user->proxy && !Bypassed(host, user->proxy_bypass.value_or(""))) {
    if (std::optional<urlutil::Url> proxy = ParseProxyList(*user->proxy, scheme)) return proxy;
  }
  // A bypassed host still asks the script: the bypass list belongs to the
  // static proxy only.
  if (user->auto_detect || user->auto_config_url) {
    if (std::optional<urlutil::Url> proxy =
            ScriptProxy(settings, *url, user->auto_config_url, scheme)) {
      return proxy;
    }
  }
  base::LogDebug("sysproxy: no system proxy applies; using a direct connection",
                 {{"host", host},
                  {"static_proxy", user->proxy.has_value()},
                  {"auto_detect", user->auto_detect},
                  {"pac_url", user->auto_config_url.has_value()}});
  return std::nullopt;
}

}  // namespace quillmar::sysproxy
