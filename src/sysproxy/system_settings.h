// The operating-system services behind the system proxy lookup: the current
// user's proxy settings and the evaluation of a proxy auto-configuration
// script. They exist on Windows (the WinHTTP services); elsewhere the
// platform layer reports that it has no such settings, and every lookup
// connects directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::sysproxy {

// What the current user's settings name; absent strings were not set.
struct UserProxySettings {
  bool AutoDetect = false;
  std::optional<std::string> AutoConfigUrl;
  std::optional<std::string> Proxy;
  std::optional<std::string> ProxyBypass;
};

// How a script is found and run.
inline constexpr uint32_t kAutoProxyAutoDetect = 1;  // discover the script
inline constexpr uint32_t kAutoProxyConfigUrl = 2;   // load it from auto_config_url
inline constexpr uint32_t kAutoDetectDhcp = 1;
inline constexpr uint32_t kAutoDetectDnsA = 2;

struct AutoProxyOptions {
  uint32_t Flags = 0;
  uint32_t AutoDetectFlags = 0;
  std::string AutoConfigUrl;
  bool AutoLogonIfChallenged = true;
};

class SystemProxySettings {
 public:
  virtual ~SystemProxySettings() = default;
  // The current user's settings.
  [[nodiscard]] virtual base::Result<UserProxySettings> CurrentUser() = 0;
  // Runs the script for a request URL in a session of its own and returns
  // the proxy list it answers; none when no session opens, the evaluation
  // fails or the answer names no list.
  virtual std::optional<std::string> ScriptProxyList(std::string_view url,
                                                     const AutoProxyOptions& options) = 0;
};

// The services of this platform. Off Windows CurrentUser fails with
// ErrNoSystemSettings.
SystemProxySettings& PlatformSystemProxySettings();

// "system proxy settings are a Windows facility; none on this platform"
extern const base::Error kErrNoSystemSettings;

}  // namespace quillmar::sysproxy
