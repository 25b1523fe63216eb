// The proxy that the operating system's settings name for one request URL:
// a static list with its bypass rules, or the answer of an auto-configuration
// script. Used by the proxy mode "auto" when the environment names no proxy.
// Asked afresh for every request; nothing is cached.
#pragma once

#include <optional>

#include "sysproxy/system_settings.h"
#include "urlutil/url.h"

namespace quillmar::sysproxy {

// An HTTP proxy URL, or none for a direct connection. Never fails: a failed
// settings query, session or script means direct, reported only at debug
// level. No URL gives none.
std::optional<urlutil::Url> ForUrl(const urlutil::Url* url);
// The same over given services (tests pass a fake).
std::optional<urlutil::Url> ForUrl(const urlutil::Url* url, SystemProxySettings& settings);

}  // namespace quillmar::sysproxy
