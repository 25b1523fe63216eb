#include "netclient/proxy_spec.h"

#include <string>

#include "base/text.h"

namespace quillmar::netclient {

std::string NormalizeMode(std::string_view mode) {
  std::string word = base::ToLower(base::TrimSpace(mode));
  if (word == "env" || word == "off" || word == "custom") return word;
  return "auto";
}

base::Result<void> ValidateProxyUrl(const urlutil::Url& url) {
  std::string scheme = base::ToLower(url.Scheme);
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return base::Failf("network proxy_url scheme {}: must be http|https|socks5|socks5h",
                       base::Quote(url.Scheme));
  }
  if (url.Hostname().empty()) return base::Failf("network proxy_url host is required");
  return {};
}

base::Result<urlutil::Url> CustomProxyUrl(const ProxySpec& spec) {
  std::string_view written = base::TrimSpace(spec.Url);
  if (!written.empty()) {
    // The parser's errors never repeat the text, which may hold a password.
    base::Result<urlutil::Url> url = urlutil::Parse(written);
    if (!url) return base::Fail(base::Wrap(url.error(), "network proxy_url"));
    if (base::Result<void> valid = ValidateProxyUrl(*url); !valid) {
      return base::Fail(valid.error());
    }
    return url;
  }
  std::string type = base::ToLower(base::TrimSpace(spec.Type));
  if (type.empty()) type = "http";
  if (type != "http" && type != "https" && type != "socks5" && type != "socks5h") {
    return base::Failf("network proxy type {}: must be http|https|socks5|socks5h",
                       base::Quote(spec.Type));
  }
  std::string server(base::TrimSpace(spec.Server));
  if (server.empty())
    return base::Failf("network proxy server is required when proxy_mode = custom");
  if (spec.Port < 1 || spec.Port > 65535) return base::Failf("network proxy port must be 1..65535");
  urlutil::Url url;
  url.Scheme = type;
  url.Host = (server.find(':') != std::string::npos ? "[" + server + "]" : server) + ":" +
             std::to_string(spec.Port);
  if (!spec.Username.empty()) {
    url.User = urlutil::UserInfo{.Username = spec.Username,
                                 .Password = spec.Password,
                                 .HasPassword = !spec.Password.empty()};
  }
  return url;
}

std::string RedactUrl(const urlutil::Url& url) {
  urlutil::Url copy = url;
  if (copy.User) {
    if (copy.User->Username.empty()) {
      copy.User.reset();
    } else {
      copy.User->Password.clear();
      copy.User->HasPassword = false;
    }
  }
  return copy.String();
}

std::string Summary(const ProxySpec& spec) {
  std::string mode = NormalizeMode(spec.Mode);
  if (mode == "env") return "env";
  if (mode == "off") return "off (direct)";
  if (mode == "custom") {
    base::Result<urlutil::Url> url = CustomProxyUrl(spec);
    if (!url) return "custom (invalid)";
    return "custom (" + RedactUrl(*url) + ")";
  }
  return "auto (env)";
}

}  // namespace quillmar::netclient
