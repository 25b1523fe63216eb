// Parsers of the proxy lists and bypass lists that the system proxy
// settings and proxy auto-configuration scripts hand out, in the Windows
// syntax: "host:port", "http=h1:80;https=h2:443", "<local>;*.corp".
#pragma once

#include <optional>
#include <string_view>

#include "urlutil/url.h"

namespace quillmar::sysproxy {

// The proxy a list names for a request scheme ("http", "https"): the entry
// "scheme=value" for that scheme, else the first entry without "=". Entries
// for other schemes ("socks=...") are ignored. None when nothing fits.
std::optional<urlutil::Url> ParseProxyList(std::string_view list, std::string_view scheme);

// One list entry as an HTTP proxy URL: any "xxx://" prefix is dropped, so a
// SOCKS or HTTPS entry is used as a plain HTTP proxy. None when empty.
std::optional<urlutil::Url> HostProxyUrl(std::string_view entry);

// Whether the host is on the bypass list: "<local>" matches names without a
// dot, "*suffix" matches names ending in suffix, anything else matches
// exactly (case-insensitive). Ports, ranges and inner wildcards are not
// interpreted. An empty host is never bypassed.
bool Bypassed(std::string_view host, std::string_view list);

}  // namespace quillmar::sysproxy
