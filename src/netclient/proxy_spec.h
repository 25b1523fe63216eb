// The network proxy setting from which every outbound HTTP client and raw
// stream connection of the system is built, its validation and its one-line
// description for diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "urlutil/url.h"

namespace quillmar::netclient {

struct ProxySpec {
  // "auto", "env", "off" or "custom" after NormalizeMode.
  std::string Mode;
  // A complete custom proxy URL (custom mode); wins over the parts below.
  std::string Url;
  // Exclusions for the custom proxy, in the conventional NO_PROXY syntax.
  std::string NoProxy;
  // The custom proxy in parts: scheme ("http" when empty, "https", "socks5",
  // "socks5h"), host, port and optional credentials.
  std::string Type;
  std::string Server;
  int Port = 0;
  std::string Username;
  std::string Password;
  // Hosts (and their subdomains) always reached directly, in every mode but "off".
  std::vector<std::string> DirectHosts;
};

// "env", "off" or "custom" when the trimmed, lower-cased mode is that word;
// "auto" otherwise (empty included).
std::string NormalizeMode(std::string_view mode);

// The custom proxy of the setting: the URL when one is given (validated),
// else built from the parts. Errors name the setting, never its password.
[[nodiscard]] base::Result<urlutil::Url> CustomProxyUrl(const ProxySpec& spec);

// The scheme must be http, https, socks5 or socks5h (any case) and the host
// non-empty.
[[nodiscard]] base::Result<void> ValidateProxyUrl(const urlutil::Url& url);

// The URL with its password removed; an empty user name drops the user
// information entirely.
std::string RedactUrl(const urlutil::Url& url);

// "env", "off (direct)", "custom (<redacted url>)", "custom (invalid)" or
// "auto (env)".
std::string Summary(const ProxySpec& spec);

}  // namespace quillmar::netclient
