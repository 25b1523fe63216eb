#include "netclient/proxy_chooser.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/text.h"
#include "netclient/no_proxy.h"
#include "sysproxy/lookup.h"

namespace quillmar::netclient {
namespace {

std::string GetEnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

// A proxy variable's value: a URL, or a bare "host:port" read as an HTTP
// proxy. The error never repeats the value, which may hold a password.
base::Result<std::optional<urlutil::Url>> ParseProxyVariable(std::string_view value) {
  if (value.empty()) return std::optional<urlutil::Url>();
  base::Result<urlutil::Url> url = urlutil::Parse(value);
  // Only a value written without a scheme is retried as "http://value";
  // retrying a broken "scheme://..." would read the scheme as a host name.
  if ((!url || url->Scheme.empty() || url->Host.empty()) &&
      value.find("://") == std::string_view::npos) {
    base::Result<urlutil::Url> with_scheme = urlutil::Parse("http://" + std::string(value));
    if (with_scheme) return std::optional<urlutil::Url>(std::move(*with_scheme));
  }
  if (!url) return base::Fail(base::Wrap(url.error(), "invalid proxy address"));
  return std::optional<urlutil::Url>(std::move(*url));
}

std::string DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return std::string();
}

// The conventional rules: one proxy per request scheme, the exclusion list,
// and never a proxy for the local machine.
class ConventionalChooser {
 public:
  ConventionalChooser(base::Result<std::optional<urlutil::Url>> http,
                      base::Result<std::optional<urlutil::Url>> https, std::string_view no_proxy,
                      std::string http_name, std::string https_name)
      : http_(std::move(http)),
        https_(std::move(https)),
        rules_(no_proxy),
        http_name_(std::move(http_name)),
        https_name_(std::move(https_name)) {}

  base::Result<std::optional<urlutil::Url>> operator()(const urlutil::Url& request) const {
    std::string scheme = base::ToLower(request.Scheme);
    const base::Result<std::optional<urlutil::Url>>* proxy = nullptr;
    const std::string* name = nullptr;
    if (scheme == "https") {
      proxy = &https_;
      name = &https_name_;
    } else if (scheme == "http") {
      proxy = &http_;
      name = &http_name_;
    } else {
      return std::optional<urlutil::Url>();
    }
    if (proxy->has_value() && !proxy->value()) return std::optional<urlutil::Url>();
    std::string port = request.Port();
    if (port.empty()) port = DefaultPort(scheme);
    if (!rules_.UseProxy(request.Hostname(), port)) return std::optional<urlutil::Url>();
    if (!proxy->has_value()) return base::Fail(base::Wrap(proxy->error(), *name));
    return proxy->value();
  }

 private:
  base::Result<std::optional<urlutil::Url>> http_;
  base::Result<std::optional<urlutil::Url>> https_;
  NoProxyRules rules_;
  std::string http_name_;
  std::string https_name_;
};

ProxyChooser EnvironmentChooser(const ProxyEnvironment& env) {
  auto chooser = std::make_shared<ConventionalChooser>(
      ParseProxyVariable(env.HttpProxy), ParseProxyVariable(env.HttpsProxy), env.NoProxy,
      "proxy environment HTTP_PROXY", "proxy environment HTTPS_PROXY");
  return [chooser](const urlutil::Url& request) { return (*chooser)(request); };
}

ProxyChooser WithDirectHosts(ProxyChooser inner, const std::vector<std::string>& direct_hosts) {
  std::vector<std::string> hosts;
  for (const std::string& host : direct_hosts) {
    std::string entry = base::ToLower(base::TrimSpace(host));
    if (!entry.empty()) hosts.push_back(std::move(entry));
  }
  if (hosts.empty()) return inner;
  return [inner = std::move(inner), hosts = std::move(hosts)](
             const urlutil::Url& request) -> base::Result<std::optional<urlutil::Url>> {
    std::string host = base::ToLower(request.Hostname());
    for (const std::string& entry : hosts) {
      if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                            host[host.size() - entry.size() - 1] == '.')) {
        return std::optional<urlutil::Url>();
      }
    }
    return inner(request);
  };
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return ProxyEnvironment{.HttpProxy = GetEnvAny("HTTP_PROXY", "http_proxy"),
                          .HttpsProxy = GetEnvAny("HTTPS_PROXY", "https_proxy"),
                          .NoProxy = GetEnvAny("NO_PROXY", "no_proxy")};
}

base::Result<std::optional<ProxyChooser>> ProxyFunc(const ProxySpec& spec) {
  return ProxyFunc(spec, ProxyEnvironment::FromProcess(),
                   [](const urlutil::Url& request) { return sysproxy::ForUrl(&request); });
}

base::Result<std::optional<ProxyChooser>> ProxyFunc(const ProxySpec& spec, ProxyEnvironment env,
                                                    SystemProxyLookup system) {
  std::string mode = NormalizeMode(spec.Mode);
  ProxyChooser base_chooser;
  if (mode == "off") {
    return std::optional<ProxyChooser>();
  } else if (mode == "env") {
    base_chooser = EnvironmentChooser(env);
  } else if (mode == "custom") {
    base::Result<urlutil::Url> proxy = CustomProxyUrl(spec);
    if (!proxy) return base::Fail(proxy.error());
    auto chooser = std::make_shared<ConventionalChooser>(
        std::optional<urlutil::Url>(*proxy), std::optional<urlutil::Url>(*proxy),
        base::TrimSpace(spec.NoProxy), "network proxy", "network proxy");
    base_chooser = [chooser](const urlutil::Url& request) { return (*chooser)(request); };
  } else {
    ProxyChooser from_env = EnvironmentChooser(env);
    base_chooser = [from_env, system = std::move(system)](
                       const urlutil::Url& request) -> base::Result<std::optional<urlutil::Url>> {
      base::Result<std::optional<urlutil::Url>> proxy = from_env(request);
      if (!proxy || *proxy || !system) return proxy;
      return system(request);
    };
  }
  return std::optional<ProxyChooser>(WithDirectHosts(std::move(base_chooser), spec.DirectHosts));
}

}  // namespace quillmar::netclient
