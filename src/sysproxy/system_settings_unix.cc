// Other systems have no per-user proxy settings of this kind: proxies come
// from the environment there, which the callers read themselves.
#include "sysproxy/system_settings.h"

namespace quillmar::sysproxy {

const base::Error kErrNoSystemSettings =
    base::New("system proxy settings are a Windows facility; none on this platform");

namespace {

class NoSystemSettings : public SystemProxySettings {
 public:
  base::Result<UserProxySettings> CurrentUser() override {
    return base::Fail(kErrNoSystemSettings);
  }
  std::optional<std::string> ScriptProxyList(std::string_view, const AutoProxyOptions&) override {
    return std::nullopt;
  }
};

}  // namespace

SystemProxySettings& PlatformSystemProxySettings() {
  static NoSystemSettings settings;
  return settings;
}

}  // namespace quillmar::sysproxy
